// The page a proxy sends a signed-in person to when the access rules keep them out of an
// application: whom they are signed in as, and which host refused them.

import { api } from "./api.js";
import { retryAddress } from "./return-address.js";
import { $, showView } from "./ui.js";

async function start() {
  const [site, status] = await Promise.all([api("GET", "/api/site"), api("GET", "/api/auth/status")]);
  // Without the cookies' domain the narrowest scope holds, the page's own host.
  const domain = site.ok && typeof site.data?.cookie_domain === "string" ? site.data.cookie_domain : "";
  // Only a host the sign-in cookie reaches is named or linked: the parameter comes from the
  // address bar, and anybody can write one that points elsewhere.
  const { host, target } = retryAddress(location.search, location.href, domain);
  const app = host ?? "this application";
  const text = $("#forbidden-text");
  if (status.ok) {
    text.textContent = `You are signed in as ${status.data.user.email} but have no access to ${app}.`;
  } else {
    text.textContent = `You have no access to ${app}. Sign in with an account that has.`;
  }
  if (target) {
    const retry = $("#forbidden-retry");
    retry.href = target;
    retry.hidden = false;
  }
  showView("forbidden");
}

start();
