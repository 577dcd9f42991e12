// One passkey as both pages list it: its name, when it was added and when it last signed in.
// Each page puts its own buttons in the item's actions.

import { formatTime } from "./ui.js";

function timeElement(text) {
  const when = formatTime(text);
  const time = document.createElement("time");
  time.dateTime = when.iso;
  time.textContent = when.label;
  return time;
}

export function passkeyItem(passkey) {
  const item = document.createElement("li");
  item.className = "passkey";
  item.dataset.passkeyId = passkey.id;
  const name = document.createElement("span");
  name.className = "passkey-name";
  name.textContent = passkey.name;
  name.title = passkey.name;
  const meta = document.createElement("span");
  meta.className = "passkey-meta";
  meta.append("Added ", timeElement(passkey.created_at), " · ");
  if (passkey.last_used_at) meta.append("last used ", timeElement(passkey.last_used_at));
  else meta.append("not used to sign in yet");
  const actions = document.createElement("div");
  actions.className = "passkey-actions";
  item.append(name, meta, actions);
  return item;
}

// Asks before a passkey goes: one click must not cost anyone their way in. Resolves true once
// the person chose to remove it; needs the page's #confirm-passkey-removal dialog.
export function confirmRemoval(text, opener) {
  const dialog = document.getElementById("confirm-passkey-removal");
  document.getElementById("passkey-removal-text").textContent = text;
  dialog.returnValue = "";
  return new Promise((resolve) => {
    dialog.onclose = () => {
      const chosen = dialog.returnValue === "remove";
      if (!chosen) opener.focus();
      resolve(chosen);
    };
    dialog.showModal();
  });
}

export function smallButton(text, label, className = "small") {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = text;
  button.setAttribute("aria-label", label);
  return button;
}
