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
form.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(form);
  const button = form.querySelector("button");
  setBusy(button, "Preparing…");
  try {
    const begin = await api("POST", "/api/enrol/begin", { token });
    if (!begin.ok) return setFormError(form, explainHere(begin).text);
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
    $("#done-text").textContent = finish.data?.signed_in
      ? "You are signed in. Next time, sign in with this passkey and your e-mail address."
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
