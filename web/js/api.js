// The service's JSON API, seen from the pages: every call resolves to { ok, status, data } or
// to { ok: false, status, message }, where message is the service's own error text.

export async function api(method, path, body) {
  const init = { method, credentials: "same-origin", headers: { Accept: "application/json" } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    return { ok: false, status: 0, message: "network" };
  }
  let data = null;
  try {
    data = await response.json();
  } catch {
    // A proxy's error page or an empty body: the status alone has to tell the story.
  }
  if (response.ok) return { ok: true, status: response.status, data };
  const message = data && typeof data.error === "string" ? data.error : "";
  return { ok: false, status: response.status, message };
}

// What the service's error texts mean to the person in front of the page. `field` names the
// input the problem belongs to, when there is one.
const EXPLANATIONS = {
  "Email and display name are required": { text: "Enter both your e-mail address and a display name." },
  "Email address not allowed": {
    field: "email",
    text: "This e-mail address is not on the list of addresses allowed to sign up. Ask the administrator to add it.",
  },
  "User already exists": { field: "email", text: "An account with this e-mail address already exists." },
  "User not found": { field: "email", text: "No account uses this e-mail address. Check it, or create an account." },
  "User not approved": { text: "This account is still waiting for the administrator's approval." },
  "Service temporarily unavailable": {
    text: "The sign-in service cannot reach its database just now. Nothing was changed; please try again in a moment.",
  },
  "Failed to begin login": {
    text: "Signing in could not start. This happens when the account has no passkey yet (for example one the administrator created); ask the administrator, or try again later.",
  },
  "Authentication failed": { text: "That passkey could not be verified for this account. Try again, or use another passkey." },
  "This passkey is not registered for this account": {
    text: "This passkey is no longer registered for this account: it may have been removed. Use another of your passkeys, or ask the administrator for a sign-in link.",
  },
  "Invalid session": { text: "The sign-in was interrupted. Make sure this site may set cookies, then try again." },
  "Invalid session - no pending registration": { text: "The sign-up was interrupted. Make sure this site may set cookies, then try again." },
  "Failed to finish registration": { text: "The service could not verify the new passkey. Please try again." },
  "Admin access required": { text: "Only the administrator can do this. Sign in with the administrator's address." },
  "Invalid user ID": { text: "That user could not be found; reload the page." },
  "Not authenticated": { text: "You are not signed in." },
  "Failed to sign out everywhere": { text: "Your other sign-ins could not be ended. Please try again in a moment." },
  "Failed to revoke sessions": { text: "The user's sessions could not be ended. Please try again in a moment." },
  "Too many passkeys": { text: "This account holds 32 passkeys, the most it can. Remove one first." },
  "Reauthentication required": {
    text: "Nothing was changed: this needs you to confirm it is you with your passkey and its fingerprint, face, PIN or screen lock, and that did not happen (it was cancelled, or this passkey cannot check it). Try again, or use another device or security key.",
  },
};

export function explain(result) {
  if (result.status === 0) {
    return { text: "The sign-in service cannot be reached. Check your connection and try again." };
  }
  const known = EXPLANATIONS[result.message];
  if (known) return known;
  if (result.message.startsWith("Invalid session")) return EXPLANATIONS["Invalid session - no pending registration"];
  if (result.status >= 500) {
    return { text: "Something went wrong on the service's side. Please try again in a moment." };
  }
  if (result.message) return { text: `The service refused the request: ${result.message}.` };
  return { text: `The service answered unexpectedly (HTTP ${result.status}). Please try again.` };
}
