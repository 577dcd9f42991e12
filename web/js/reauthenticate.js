// Confirming it is the person before a change to who can sign in as them (a passkey added,
// renamed or removed, a sign-in link): the service refuses such a change with 401
// "Reauthentication required" unless a passkey verified the person here in the last minutes.
// Then the passkey is asked once more, with user verification, and the change tried again once.

import { api } from "./api.js";
import { getPasskey } from "./webauthn.js";

export const REAUTHENTICATION_REQUIRED = "Reauthentication required";

function refused(result) {
  return !result.ok && result.status === 401 && result.message === REAUTHENTICATION_REQUIRED;
}

// A failed confirmation reads as the refusal it leaves standing, so the pages explain both
// alike; a service that cannot be reached or fails keeps its own answer.
async function confirmIdentity() {
  const begin = await api("POST", "/api/reauthenticate/begin", {});
  if (!begin.ok) return begin;
  let assertion;
  try {
    assertion = await getPasskey(begin.data);
  } catch {
    return { ok: false, status: 401, message: REAUTHENTICATION_REQUIRED };
  }
  const finish = await api("POST", "/api/reauthenticate/finish", assertion);
  if (!finish.ok && finish.status === 401) return { ok: false, status: 401, message: REAUTHENTICATION_REQUIRED };
  return finish;
}

// `change` makes the request and resolves to api()'s result; `confirming` is told when the
// passkey is about to be asked, for the page to say so.
export async function withReauthentication(change, { confirming } = {}) {
  const first = await change();
  if (!refused(first)) return first;
  confirming?.();
  const confirmed = await confirmIdentity();
  if (!confirmed.ok) return confirmed;
  return change();
}
