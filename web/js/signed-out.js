// The end of a sign-out an application asked for: the confirmation, when the request did not
// prove which application sent it, and the page shown once signed out.

import { $, showView } from "./ui.js";

function start() {
  const params = new URLSearchParams(location.search);
  if (params.has("done")) {
    showView("done");
    return;
  }
  // The server checked these before sending the browser here, and checks them again on post.
  const form = $("#confirm-form");
  for (const name of ["client_id", "post_logout_redirect_uri", "state"]) {
    const value = params.get(name);
    if (value === null) continue;
    const input = document.createElement("input");
    input.type = "hidden";
    input.name = name;
    input.value = value;
    form.append(input);
  }
  showView("confirm");
}

start();
