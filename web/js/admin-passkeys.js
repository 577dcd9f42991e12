// The administrator's view of one user's passkeys, in a dialog: see them and remove any,
// the last one included (the user can be given a new one), but for the administrator's own.

import { api, explain } from "./api.js";
import { confirmRemoval, passkeyItem, smallButton } from "./passkey-list.js";
import { withReauthentication } from "./reauthenticate.js";
import { $, setBusy } from "./ui.js";

const dialog = $("#user-passkeys");
const list = $("#user-passkey-list");
const error = $("#user-passkeys-error");
let current = null;
let adminEmail = null;

function showProblem(result) {
  error.textContent = result.message === "Passkey not found"
    ? "That passkey was removed already. The list has been reloaded."
    : explain(result).text;
  error.hidden = false;
}

async function load() {
  const user = current;
  const result = await api("GET", `/api/users/${user.id}/passkeys`);
  if (!result.ok) return showProblem(result);
  list.replaceChildren();
  $("#user-passkeys-empty").hidden = result.data.length > 0;
  // The administrator's own last passkey stays: nobody else could give them a new one.
  const ownLast = user.email === adminEmail && result.data.length === 1;
  for (const passkey of result.data) {
    const item = passkeyItem(passkey);
    const remove = smallButton("Remove", `Remove ${passkey.name} of ${user.email}`, "danger small");
    remove.disabled = ownLast;
    if (ownLast) remove.title = "Your only passkey cannot be removed: add another one first.";
    remove.addEventListener("click", async () => {
      error.hidden = true;
      const whose = user.email === adminEmail ? "you" : user.email || `user ${user.id}`;
      if (!(await confirmRemoval(`“${passkey.name}” will no longer sign ${whose} in. This cannot be undone.`, remove))) return;
      setBusy(remove, "Removing…");
      const removed = await withReauthentication(
        () => api("DELETE", `/api/users/${user.id}/passkeys/${passkey.id}`),
        { confirming: () => setBusy(remove, "Confirming it is you…") },
      );
      setBusy(remove, null);
      if (!removed.ok) showProblem(removed);
      await load();
    });
    item.querySelector(".passkey-actions").append(remove);
    list.append(item);
  }
}

// `me` is the signed-in administrator, as the status query answered.
export async function showUserPasskeys(user, opener, me) {
  current = user;
  adminEmail = me?.email ?? null;
  error.hidden = true;
  list.replaceChildren();
  $("#user-passkeys-title").textContent = `Passkeys of ${user.email || `user ${user.id}`}`;
  dialog.onclose = () => opener.focus();
  dialog.showModal();
  await load();
}
