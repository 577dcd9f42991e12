// The sign-in page: sign in, sign up, waiting for approval, and who is signed in.

import { api, explain } from "./api.js";
import { returnAddress } from "./return-address.js";
import { createPasskey, describePasskeyError, getPasskey, passkeyProblem } from "./webauthn.js";
import { $, checkFields, clearErrors, setBusy, setNotice, showError, showView } from "./ui.js";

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

function formView() {
  return location.hash === "#signup" ? "signup" : "signin";
}

function showSignedIn(user) {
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
}

function showWaiting(email) {
  $("#waiting-text").textContent = email
    ? `Your account for ${email} has been created and your passkey saved.`
    : "Your account exists, but it has not been approved yet.";
  showView("waiting");
}

// Asks the service who this browser belongs to and shows the matching view.
async function refresh({ focus = true } = {}) {
  const status = await api("GET", "/api/auth/status");
  if (status.ok) {
    showSignedIn(status.data.user);
    return status;
  }
  if (status.status === 403) {
    showWaiting(null);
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
  showView(formView(), { focus });
  return status;
}

// After a ceremony that signed the browser in: back to where the person was going, if allowed.
async function signedIn() {
  await backKnown;
  if (back.target) {
    location.assign(back.target);
    return;
  }
  await refresh();
}

signinForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(signinForm);
  setNotice(null);
  const { email } = fields.signin;
  if (!checkFields(signinForm, [[email, "Enter the e-mail address of your account."]])) return;
  const button = signinForm.querySelector("button");
  setBusy(button, "Checking…");
  try {
    const begin = await api("POST", "/api/login/begin", { email: email.value.trim() });
    if (!begin.ok) {
      if (begin.message === "User not approved") return showWaiting(email.value.trim());
      return showError(signinForm, explain(begin), fields.signin);
    }
    setBusy(button, "Waiting for your passkey…");
    let assertion;
    try {
      assertion = await getPasskey(begin.data);
    } catch (error) {
      return showError(signinForm, { text: describePasskeyError(error) });
    }
    setBusy(button, "Signing in…");
    const finish = await api("POST", "/api/login/finish", assertion);
    if (!finish.ok) return showError(signinForm, explain(finish), fields.signin);
    await signedIn();
  } finally {
    setBusy(button, null);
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

$("#signout").addEventListener("click", async () => {
  const error = $("#signout-error");
  error.hidden = true;
  const result = await api("POST", "/api/logout");
  if (!result.ok) {
    error.textContent = explain(result).text;
    error.hidden = false;
    return;
  }
  setNotice("You have signed out.");
  showView("signin");
});

function switchForm() {
  clearErrors(signinForm);
  clearErrors(signupForm);
  showView(formView());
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
  if (back.refused) {
    const refused = $("#rd-refused");
    refused.textContent = `The return address “${back.refused}” is not part of this site, so you will not be sent there after signing in.`;
    refused.hidden = false;
  }
  if (config.ok && config.data?.default_email) {
    fields.signin.email.value ||= config.data.default_email;
    fields.signup.email.value ||= config.data.default_email;
  }
  await refresh({ focus: false });
}

start();
