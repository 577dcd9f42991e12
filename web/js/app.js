// The sign-in page: sign in, sign up, waiting for approval, and who is signed in.

import { api, explain } from "./api.js";
import { loadPasskeys } from "./passkeys.js";
import { returnAddress } from "./return-address.js";
import {
  conditionalMediationAvailable, createPasskey, describePasskeyError, getPasskey, passkeyProblem,
} from "./webauthn.js";
import { $, checkFields, clearErrors, confirmThen, setBusy, setNotice, showError, showView } from "./ui.js";

const signinForm = $("#signin-form");
const signupForm = $("#signup-form");
const fields = {
  signin: { email: $("#signin-email") },
  signup: { email: $("#signup-email"), name: $("#signup-name") },
};
// Known once /api/site has said how far the cookies reach; without an answer the narrowest
// scope holds, the page's own host.
let back = { target: null, refused: null };
const backKnown = api("GET", "/api/site").then((site) => {
  const domain = site.ok && typeof site.data?.cookie_domain === "string" ? site.data.cookie_domain : "";
  back = returnAddress(location.search, location.href, domain);
});

// An app that asked for a new sign-in (prompt=login, max_age) sends the person here with
// signin=again: the form is shown to someone already signed in too, until a ceremony is done.
let signInAgain = new URLSearchParams(location.search).get("signin") === "again";

// The address of an account last seen waiting for approval, so a newcomer who comes back is
// told before typing anything. Storage may be refused (private modes); then nothing is kept.
const WAITING_KEY = "corvane.waiting";
const remembered = {
  get() {
    try { return localStorage.getItem(WAITING_KEY); } catch { return null; }
  },
  set(email) {
    try {
      if (email) localStorage.setItem(WAITING_KEY, email);
      else localStorage.removeItem(WAITING_KEY);
    } catch {
      // nothing to keep it in
    }
  },
};

// The autofill request that waits in the address field; aborted before any other ceremony,
// since a browser runs one credentials request at a time.
let autofill = null;

function stopAutofill() {
  autofill?.abort();
  autofill = null;
}

async function startAutofill() {
  if (autofill || passkeyProblem(window) || !(await conditionalMediationAvailable())) return;
  const controller = new AbortController();
  autofill = controller;
  const begin = await api("POST", "/api/login/discoverable/begin", {});
  if (!begin.ok || controller.signal.aborted) return;
  let assertion;
  try {
    assertion = await getPasskey(begin.data, { mediation: "conditional", signal: controller.signal });
  } catch {
    // Aborted for a modal ceremony, or the person dismissed the list: the form still works.
    if (autofill === controller) autofill = null;
    return;
  }
  if (autofill === controller) autofill = null;
  if ((await finishSignIn("/api/login/discoverable/finish", assertion, null)) === "again") {
    setNotice("Please sign in once more: that sign-in came in the same second as signing out everywhere.");
    await refresh();
  }
}

function formView() {
  return location.hash === "#signup" ? "signup" : "signin";
}

function showSignedIn(user) {
  // A notice about signing in (such as "sign in once more") is stale once signed in.
  setNotice(null);
  $("#me-name").textContent = user.display_name || "(no display name)";
  $("#me-email").textContent = user.email;
  $("#me-role").textContent = user.is_admin ? "Administrator" : "Member";
  $("#admin-link").hidden = !user.is_admin;
  if (back.target) {
    const link = $("#continue-link");
    link.href = back.target;
    link.textContent = `Continue to ${new URL(back.target).host}`;
  }
  $("#continue").hidden = !back.target;
  showView("signedin");
  loadPasskeys();
}

function showWaiting(email) {
  if (email) remembered.set(email);
  $("#waiting-text").textContent = email
    ? `Your account for ${email} has been created and your passkey saved.`
    : "Your account exists, but it has not been approved yet.";
  showView("waiting");
}

// Asks the service who this browser belongs to and shows the matching view.
async function refresh({ focus = true } = {}) {
  const status = await api("GET", "/api/auth/status");
  if (status.ok && signInAgain) {
    setNotice("The app you came from asks you to sign in again with your passkey.");
    showView("signin", { focus });
    startAutofill();
    return status;
  }
  if (status.ok) {
    showSignedIn(status.data.user);
    return status;
  }
  if (status.status === 403) {
    showWaiting(remembered.get());
    return status;
  }
  if (status.status === 404 || status.status === 500) {
    // The cookie names an account that is gone, or was signed with a key the service no longer
    // has: clear it so the next sign-in starts clean.
    await api("POST", "/api/logout");
    setNotice(status.status === 404
      ? "The account you were signed in with no longer exists."
      : "Your sign-in is no longer valid. Please sign in again.", "warning");
  } else if (status.status === 0) {
    setNotice(explain(status).text, "warning");
  }
  const waiting = remembered.get();
  if (waiting && formView() === "signin" && status.status === 401) {
    fields.signin.email.value = waiting;
    setNotice(`When you were last here, the account for ${waiting} was waiting for the administrator's approval. Sign in once it has been approved.`);
  }
  showView(formView(), { focus });
  if (formView() === "signin") startAutofill();
  return status;
}

// After a ceremony that signed the browser in: back to where the person was going, if allowed.
async function signedIn() {
  remembered.set(null);
  signInAgain = false;
  await backKnown;
  if (back.target) {
    location.assign(back.target);
    return;
  }
  await refresh();
}

// The end of either sign-in path; `address` is what was typed, or null when the passkey chose.
// Resolves to "again" for a sign-in in the very second of a "sign out everywhere": cookie times
// are whole seconds, so that cookie is void with the others, and the sign-in has to be made once
// more, a second later.
async function finishSignIn(path, assertion, address) {
  const finish = await api("POST", path, assertion);
  if (!finish.ok) {
    if (finish.message === "User not approved") return showWaiting(address);
    // Without an address typed, "no account uses this address" would name nothing typed.
    if (!address && finish.message === "User not found") {
      return showError(signinForm, { text: "This passkey belongs to an account that no longer exists. Create an account, or ask the administrator." });
    }
    return showError(signinForm, explain(finish), address ? fields.signin : {});
  }
  if ((await api("GET", "/api/auth/status")).status === 401) {
    await new Promise((resolve) => setTimeout(resolve, 1100));
    return "again";
  }
  await signedIn();
}

// An empty address field asks the device for any passkey of this site; a typed address asks
// for that account's passkeys, as before.
signinForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(signinForm);
  setNotice(null);
  const { email } = fields.signin;
  const address = email.value.trim();
  if (address && !checkFields(signinForm, [[email, "Enter the e-mail address of your account."]])) return;
  stopAutofill();
  const button = signinForm.querySelector("button");
  try {
    // A second round only after a sign-in that landed in the second of a revocation.
    for (let round = 0; round < 2; round += 1) {
      setBusy(button, round === 0 ? "Checking…" : "Signing in again…");
      const begin = address
        ? await api("POST", "/api/login/begin", { email: address })
        : await api("POST", "/api/login/discoverable/begin", {});
      if (!begin.ok) {
        if (begin.message === "User not approved") return showWaiting(address);
        return showError(signinForm, explain(begin), fields.signin);
      }
      setBusy(button, "Waiting for your passkey…");
      let assertion;
      try {
        assertion = await getPasskey(begin.data);
      } catch (error) {
        return showError(signinForm, { text: describePasskeyError(error, { signingIn: true }) });
      }
      setBusy(button, "Signing in…");
      const path = address ? "/api/login/finish" : "/api/login/discoverable/finish";
      if ((await finishSignIn(path, assertion, address || null)) !== "again") return;
    }
    await refresh();
  } finally {
    setBusy(button, null);
    if (!$("[data-view=signin]").hidden) startAutofill();
  }
});

signupForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(signupForm);
  setNotice(null);
  const { email, name } = fields.signup;
  const ok = checkFields(signupForm, [
    [email, "Enter your e-mail address."],
    [name, "Enter the name others should see."],
  ]);
  if (!ok) return;
  stopAutofill();
  const button = signupForm.querySelector("button");
  setBusy(button, "Preparing…");
  try {
    const address = email.value.trim();
    const begin = await api("POST", "/api/register/begin", { email: address, display_name: name.value.trim() });
    if (!begin.ok) return showError(signupForm, explain(begin), fields.signup);
    setBusy(button, "Waiting for your passkey…");
    let attestation;
    try {
      attestation = await createPasskey(begin.data);
    } catch (error) {
      return showError(signupForm, { text: describePasskeyError(error) });
    }
    setBusy(button, "Saving…");
    const finish = await api("POST", "/api/register/finish", attestation);
    if (!finish.ok) return showError(signupForm, explain(finish), fields.signup);
    fields.signin.email.value = address;
    // Only the administrator, or everybody when approval is off, is signed in straight away.
    const status = await api("GET", "/api/auth/status");
    if (status.ok) await signedIn();
    else showWaiting(address);
  } finally {
    setBusy(button, null);
  }
});

// Signs out through `path` (this browser, or everywhere); on success back to the sign-in form.
async function signOut(path, notice) {
  const error = $("#signout-error");
  error.hidden = true;
  const result = await api("POST", path);
  if (!result.ok) {
    error.textContent = explain(result).text;
    error.hidden = false;
    return;
  }
  // The address stays in the field, so signing back in is one click.
  fields.signin.email.value = $("#me-email").textContent;
  setNotice(notice);
  showView("signin");
  startAutofill();
}

$("#signout").addEventListener("click", () => signOut("/api/logout", "You have signed out."));

$("#signout-all").addEventListener("click", () => {
  const button = $("#signout-all");
  confirmThen($("#confirm-signout-all"), "signout-all", button, async () => {
    setBusy(button, "Signing out everywhere…");
    await signOut("/api/logout/all", "You have signed out on every browser and device.");
    setBusy(button, null);
  });
});

function switchForm() {
  clearErrors(signinForm);
  clearErrors(signupForm);
  showView(formView());
  if (formView() === "signin") startAutofill();
}

// The links between the forms are plain fragment links, so they work with the keyboard and
// the back button; a click on one that names the fragment already shown (from the waiting
// view, say) changes no hash, so it is handled here too.
document.addEventListener("click", (event) => {
  const link = event.target.closest?.('a[href="#signin"], a[href="#signup"]');
  if (!link || link.getAttribute("href") !== location.hash) return;
  event.preventDefault();
  switchForm();
});

window.addEventListener("hashchange", () => {
  if ($("[data-view=signedin]").hidden && $("[data-view=loading]").hidden) switchForm();
});

async function start() {
  const problem = passkeyProblem(window);
  if (problem) {
    const alert = $("#no-passkeys");
    alert.textContent = problem;
    alert.hidden = false;
    for (const button of document.querySelectorAll("form button[type=submit]")) button.disabled = true;
  }
  const [, config] = await Promise.all([backKnown, api("GET", "/api/config")]);
  if (back.target) {
    const to = $("#continue-to");
    to.textContent = `to continue to ${new URL(back.target).host}`;
    to.hidden = false;
  }
  if (back.refused) {
    const refused = $("#rd-refused");
    // Says which setting would allow it: a missing cookie domain is the usual cause.
    refused.textContent = `The return address “${back.refused}” is not part of this site, so you will not be sent there after signing in. ` +
      "To sign in for applications on other host names, the administrator sets auth.cookie_domain (COOKIE_DOMAIN) to a domain this page and the application share.";
    refused.hidden = false;
  }
  if (config.ok && config.data?.default_email) {
    fields.signin.email.value ||= config.data.default_email;
    fields.signup.email.value ||= config.data.default_email;
  }
  await refresh({ focus: false });
}

start();
