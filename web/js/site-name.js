// Every page's header and title carry the service's name as configured
// (webauthn.rp_display_name), not only the sign-in page's: people see whose sign-in this is.

import { api } from "./api.js";

const BUILT_IN = "Corvane";

api("GET", "/api/site").then((site) => {
  const name = site.ok && typeof site.data?.rp_display_name === "string" ? site.data.rp_display_name.trim() : "";
  if (!name || name === BUILT_IN) return;
  // Text nodes only: a name is never markup.
  for (const brand of document.querySelectorAll(".site-header .brand")) {
    const text = [...brand.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
    if (text) text.textContent = ` ${name}`;
  }
  document.title = document.title.replace(/ · Corvane$/, ` · ${name}`);
});
