// The page a proxy sends a signed-in person to when the access rules keep them out of an
// application: whom they are signed in as, and which host refused them.

import { api } from "./api.js";
import { $, showView } from "./ui.js";

// Only a host name (and port) is shown or linked: the parameter comes from the address bar.
function hostFromQuery() {
  const host = new URLSearchParams(location.search).get("host") ?? "";
  return /^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/.test(host) ? host : "";
}

async function start() {
  const host = hostFromQuery();
  const app = host || "this application";
  const status = await api("GET", "/api/auth/status");
  const text = $("#forbidden-text");
  if (status.ok) {
    text.textContent = `You are signed in as ${status.data.user.email} but have no access to ${app}.`;
  } else {
    text.textContent = `You have no access to ${app}. Sign in with an account that has.`;
  }
  if (host) {
    const retry = $("#forbidden-retry");
    retry.href = `${location.protocol}//${host}/`;
    retry.hidden = false;
  }
  showView("forbidden");
}

start();
