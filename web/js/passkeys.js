// "Your account" on the signed-in page: the person's passkeys, with add, rename and remove.

import { api, explain } from "./api.js";
import { confirmRemoval, passkeyItem, smallButton } from "./passkey-list.js";
import { withReauthentication } from "./reauthenticate.js";
import { createPasskey, describePasskeyError } from "./webauthn.js";
import { $, setBusy, setNotice } from "./ui.js";

const list = $("#passkey-list");
const error = $("#passkeys-error");
const addButton = $("#passkey-add");

const WORDS = {
  "This is your only passkey: add another one before removing it":
    "This is your only passkey. Add another one first, so that you can still sign in.",
  "Passkey already registered": "This passkey is already saved for an account.",
  "Passkey not found": "That passkey is no longer saved. The list has been reloaded.",
  "Too many passkeys": "Your account holds 32 passkeys, the most it can. Remove one you no longer use first.",
};

function showProblem(result) {
  error.textContent = WORDS[result.message] ?? explain(result).text;
  error.hidden = false;
}

function startRename(item, passkey) {
  const name = item.querySelector(".passkey-name");
  const form = document.createElement("form");
  form.className = "passkey-rename";
  const input = document.createElement("input");
  input.type = "text";
  input.value = passkey.name;
  input.maxLength = 64;
  input.required = true;
  input.setAttribute("aria-label", "New name for the passkey");
  const save = smallButton("Save", "Save the new name", "primary small");
  save.type = "submit";
  const cancel = smallButton("Cancel", "Keep the old name");
  form.append(input, save, cancel);
  name.replaceWith(form);
  input.focus();
  input.select();
  cancel.addEventListener("click", () => loadPasskeys());
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    error.hidden = true;
    const wanted = input.value.trim();
    if (wanted === "") {
      error.textContent = "Enter a name, for example “Work laptop”.";
      error.hidden = false;
      return input.focus();
    }
    setBusy(save, "Saving…");
    const result = await withReauthentication(() => api("PUT", `/api/passkeys/${passkey.id}`, { name: wanted }), {
      confirming: () => setBusy(save, "Confirming it is you…"),
    });
    setBusy(save, null);
    if (!result.ok) return showProblem(result);
    setNotice(`The passkey is now called “${wanted}”.`);
    await loadPasskeys();
  });
}

async function removePasskey(passkey, button) {
  error.hidden = true;
  if (!(await confirmRemoval(`“${passkey.name}” will no longer sign you in. This cannot be undone.`, button))) return;
  setBusy(button, "Removing…");
  const result = await withReauthentication(() => api("DELETE", `/api/passkeys/${passkey.id}`), {
    confirming: () => setBusy(button, "Confirming it is you…"),
  });
  setBusy(button, null);
  if (!result.ok) {
    showProblem(result);
    if (result.status === 404) await loadPasskeys();
    return;
  }
  setNotice(`“${passkey.name}” has been removed; it can no longer sign you in.`);
  await loadPasskeys();
}

export async function loadPasskeys() {
  const result = await api("GET", "/api/passkeys");
  if (!result.ok) return showProblem(result);
  const passkeys = result.data ?? [];
  list.replaceChildren();
  for (const passkey of passkeys) {
    const item = passkeyItem(passkey);
    const rename = smallButton("Rename", `Rename ${passkey.name}`);
    rename.addEventListener("click", () => startRename(item, passkey));
    const remove = smallButton("Remove", `Remove ${passkey.name}`, "danger small");
    remove.disabled = passkeys.length === 1;
    if (remove.disabled) remove.title = "Your only passkey cannot be removed: add another one first.";
    remove.addEventListener("click", () => removePasskey(passkey, remove));
    item.querySelector(".passkey-actions").append(rename, remove);
    list.append(item);
  }
}

addButton.addEventListener("click", async () => {
  error.hidden = true;
  setBusy(addButton, "Preparing…");
  try {
    const begin = await withReauthentication(() => api("POST", "/api/passkeys/begin", {}), {
      confirming: () => setBusy(addButton, "Confirming it is you…"),
    });
    if (!begin.ok) return showProblem(begin);
    setBusy(addButton, "Waiting for your passkey…");
    let attestation;
    try {
      attestation = await createPasskey(begin.data);
    } catch (failure) {
      error.textContent = failure?.name === "InvalidStateError"
        ? "This device already holds one of your passkeys. Use another device or security key."
        : describePasskeyError(failure);
      error.hidden = false;
      return;
    }
    setBusy(addButton, "Saving…");
    const finish = await api("POST", "/api/passkeys/finish", attestation);
    if (!finish.ok) return showProblem(finish);
    setNotice("The new passkey is saved. You can sign in with it from now on.");
    await loadPasskeys();
  } finally {
    setBusy(addButton, null);
  }
});
