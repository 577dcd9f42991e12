// The sign-in link's page: the token arrives in the fragment (which no server sees), is taken
// out of the address bar at once, and is only ever sent in a request body.

import { api, explain } from "./api.js";
import { createPasskey, describePasskeyError, passkeyProblem } from "./webauthn.js";
import { $, clearErrors, setBusy, setFormError, showView } from "./ui.js";

const LINK_WORDS = {
  "This sign-in link is not valid: it may have been replaced by a newer one":
    "This sign-in link is not valid. The administrator may have made a newer one; ask for a new link.",
  "This sign-in link has already been used": "This sign-in link has already been used. Ask the administrator for a new one.",
  "This sign-in link has expired": "This sign-in link has expired. Ask the administrator for a new one.",
  "Failed to verify the passkey": "The service could not verify the new passkey. Please try again.",
  "Too many passkeys": "This account holds 32 passkeys, the most it can. Ask the administrator to remove one first.",
};

function explainHere(result) {
  const text = LINK_WORDS[result.message];
  return text ? { text } : explain(result);
}

const token = location.hash.slice(1);
// Out of the history and the address bar: a shared screen or a copied address keeps no token.
if (location.hash) history.replaceState(null, "", location.pathname);

const form = $("#enrol-form");
const createButton = form.querySelector("button");
// Whose account the link is for, and who is signed in here, once the page has asked.
let account = null;
let signedInAs = null;
let switchAsked = false;

// A link that cannot be used says so at once, and offers nothing to press.
function refuseLink(result) {
  setFormError(form, explainHere(result).text);
  createButton.disabled = true;
  createButton.hidden = true;
}

async function describeLink() {
  const [link, status] = await Promise.all([
    api("POST", "/api/enrol/account", { token }),
    api("GET", "/api/auth/status"),
  ]);
  if (!link.ok) return refuseLink(link);
  account = link.data;
  $("#link-name").textContent = account.display_name;
  $("#link-email").textContent = account.email;
  $("#link-account").hidden = false;
  if (account.is_admin) {
    $("#ready-lede").textContent =
      "This is the administrator's setup link: the passkey you create here is the one the administrator signs in with. The link works once.";
  }
  const me = status.ok ? status.data?.user : null;
  if (me && me.email !== account.email) {
    signedInAs = me.email;
    const other = $("#other-account");
    other.textContent = `You are signed in as ${me.email} in this browser. Going on signs you in as ` +
      `${account.email} here instead, and the new passkey belongs to ${account.email}.`;
    other.hidden = false;
    createButton.textContent = `Create a passkey for ${account.email}`;
  }
}

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(form);
  const button = createButton;
  // Someone else's sign-in here is replaced: asked once, by this second press.
  if (signedInAs && !switchAsked) {
    switchAsked = true;
    setFormError(form, `Press again to go on as ${account.email}; you will no longer be signed in as ${signedInAs} here.`);
    button.textContent = `Yes, go on as ${account.email}`;
    return;
  }
  setBusy(button, "Preparing…");
  try {
    const begin = await api("POST", "/api/enrol/begin", { token });
    if (!begin.ok) {
      if (LINK_WORDS[begin.message] && begin.status === 400) return refuseLink(begin);
      return setFormError(form, explainHere(begin).text);
    }
    const residentKey = begin.data?.publicKey?.authenticatorSelection?.residentKey ?? "";
    setBusy(button, "Waiting for your passkey…");
    let attestation;
    try {
      attestation = await createPasskey(begin.data);
    } catch (error) {
      return setFormError(form, describePasskeyError(error));
    }
    setBusy(button, "Saving…");
    const finish = await api("POST", "/api/enrol/finish", attestation);
    if (!finish.ok) return setFormError(form, explainHere(finish).text);
    // With discoverable passkeys asked for, no address needs typing next time.
    const next = residentKey === "required"
      ? "Next time, sign in with this passkey; there is no address to type."
      : residentKey === "preferred"
        ? "Next time, sign in with this passkey: pick it when your browser offers it, or type your e-mail address."
        : "Next time, sign in with this passkey and your e-mail address.";
    $("#done-text").textContent = finish.data?.signed_in
      ? `You are signed in. ${next}`
      : "Your account is still waiting for the administrator's approval. Once approved, sign in with this passkey.";
    showView("done");
  } finally {
    setBusy(button, null);
  }
});

const problem = passkeyProblem();
if (problem) {
  $("#no-passkeys").textContent = problem;
  $("#no-passkeys").hidden = false;
}
showView(token ? "ready" : "missing");
if (token) describeLink();
