// The administrator's page: every user newest first, with approve, delete and add.

import { looksAlike, showHidden } from "./address-text.js";
import { groupsCell } from "./admin-groups.js";
import { showUserPasskeys } from "./admin-passkeys.js";
import { api, explain } from "./api.js";
import { smallButton } from "./passkey-list.js";
import { withReauthentication } from "./reauthenticate.js";
import { $, checkFields, clearErrors, confirmThen, formatTime, setBusy, setNotice, showError, showView } from "./ui.js";

const tbody = $("#users tbody");
const dialog = $("#confirm-delete");
const linkDialog = $("#signin-link");
const createForm = $("#create-form");
let me = null;

function deny(text, link) {
  $("#denied-text").textContent = text;
  if (link) {
    $("#denied-link").href = link.href;
    $("#denied-link").textContent = link.text;
  }
  showView("denied");
}

function cell(row, text, label) {
  const td = row.insertCell();
  td.dataset.label = label;
  if (text !== undefined) td.textContent = text;
  return td;
}

// The administrator's view of some answers differs from a newcomer's.
const ADMIN_WORDS = {
  "User not found": "This user no longer exists. Reload the page to see the current list.",
  "Email address not allowed": "This address is not on the allowed_emails list in Corvane's configuration.",
  "User already exists": "A user with this e-mail address already exists.",
};

function explainHere(result) {
  const text = ADMIN_WORDS[result.message];
  return text ? { ...explain(result), text } : explain(result);
}

function rowError(row, result) {
  let slot = row.querySelector(".row-error");
  if (!slot) {
    slot = document.createElement("p");
    slot.className = "row-error";
    slot.setAttribute("role", "alert");
    row.querySelector(".row-actions").append(slot);
  }
  slot.textContent = explainHere(result).text;
}

// Newest first. The store's times have whole seconds and it leaves ties in no set order, so
// the ids, which only grow, settle them.
function newestFirst(users) {
  const time = (u) => new Date(formatTime(u.created_at).iso).getTime() || 0;
  return [...users].sort((a, b) => time(b) - time(a) || b.id - a.id);
}

function render(list) {
  const users = newestFirst(list);
  tbody.replaceChildren();
  $("#users").hidden = users.length === 0;
  $("#empty").hidden = users.length > 0;
  const waiting = users.filter((u) => !u.approved).length;
  $("#summary").textContent = `${users.length} ${users.length === 1 ? "user" : "users"}` +
    (waiting ? ` · ${waiting} waiting for approval` : "");

  for (const user of users) {
    const row = tbody.insertRow();
    row.dataset.userId = String(user.id);
    row.dataset.email = user.email;
    const email = document.createElement("span");
    email.textContent = user.email || "(none)";
    if (looksAlike(user.email)) {
      email.textContent = showHidden(user.email);
      const note = document.createElement("span");
      note.className = "lookalike";
      note.textContent = "Address contains hidden characters — may look like another";
      email.append(" ", note);
    }
    if (me && user.email === me.email) {
      const you = document.createElement("span");
      you.className = "tag";
      you.textContent = "you";
      email.append(" ", you);
    }
    cell(row, undefined, "E-mail").append(email);
    const name = document.createElement("span");
    name.className = "cut";
    name.textContent = user.display_name || "—";
    name.title = user.display_name || "";
    cell(row, undefined, "Display name").append(name);
    const state = cell(row, undefined, "Status");
    const badge = document.createElement("span");
    badge.className = user.approved ? "badge ok" : "badge waiting";
    badge.textContent = user.approved ? "Approved" : "Waiting";
    state.append(badge);
    const created = cell(row, undefined, "Created");
    const time = document.createElement("time");
    const when = formatTime(user.created_at);
    time.dateTime = when.iso;
    time.textContent = when.label;
    created.append(time);
    groupsCell(user, cell(row, undefined, "Groups"));

    const actions = document.createElement("div");
    actions.className = "row-actions";
    cell(row, undefined, "Actions").append(actions);
    const who = user.email || `user ${user.id}`;
    if (!user.approved) {
      const approve = document.createElement("button");
      approve.type = "button";
      approve.className = "primary small";
      approve.textContent = "Approve";
      approve.setAttribute("aria-label", `Approve ${who}`);
      approve.addEventListener("click", () => approveUser(user, row, approve));
      actions.append(approve);
    }
    const end = document.createElement("button");
    end.type = "button";
    end.className = "small";
    end.textContent = "End sessions";
    end.setAttribute("aria-label", `End the sessions of ${who}`);
    end.addEventListener("click", () => confirmEnd(user, row, end));
    actions.append(end);
    const keys = smallButton("Passkeys", `Passkeys of ${who}`);
    keys.addEventListener("click", () => showUserPasskeys(user, keys, me));
    actions.append(keys);
    const link = smallButton("Sign-in link", `Sign-in link for ${who}`);
    link.addEventListener("click", () => showSigninLink(user, row, link));
    actions.append(link);
    // The service keeps the administrator's own account (admin_email): no delete for it.
    if (!me || user.email !== me.email) {
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "danger small";
      remove.textContent = "Delete";
      remove.setAttribute("aria-label", `Delete ${who}`);
      remove.addEventListener("click", () => confirmDelete(user, row, remove));
      actions.append(remove);
    }
  }
}

async function load() {
  const result = await api("GET", "/api/users");
  const slot = $("#list-error");
  if (!result.ok) {
    slot.textContent = explain(result).text;
    slot.hidden = false;
    return false;
  }
  slot.hidden = true;
  render(result.data ?? []);
  return true;
}

async function approveUser(user, row, button) {
  setBusy(button, "Approving…");
  const result = await api("PUT", `/api/users/${user.id}`, { approved: true });
  if (!result.ok) {
    setBusy(button, null);
    return rowError(row, result);
  }
  setNotice(`${user.email} is approved and can sign in now.`);
  await load();
  $("#users-title").focus();
}

// The QR code is drawn by the service as SVG; it is parsed as XML, not HTML, and only its
// <svg> element is placed, so nothing in it can run.
async function drawQR(url) {
  const slot = $("#link-qr");
  slot.replaceChildren();
  try {
    const response = await fetch("/api/enrolment/qr", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ url }),
    });
    if (!response.ok) return;
    const svg = new DOMParser().parseFromString(await response.text(), "image/svg+xml").documentElement;
    if (svg.namespaceURI === "http://www.w3.org/2000/svg" && svg.localName === "svg") {
      slot.append(document.importNode(svg, true));
    }
  } catch {
    // Without the picture the link can still be copied.
  }
}

async function showSigninLink(user, row, button) {
  setBusy(button, "Making…");
  const result = await withReauthentication(() => api("POST", `/api/users/${user.id}/enrolment`), {
    confirming: () => setBusy(button, "Confirming it is you…"),
  });
  setBusy(button, null);
  if (!result.ok) return rowError(row, result);
  const who = user.email || "this user";
  $("#link-text").textContent = `Send this link to ${who}, or let them scan the code. It adds a passkey ` +
    "to the account (a first one, or one for a new device) and works once. It replaces any earlier link.";
  $("#link-url").value = result.data.url;
  $("#link-expiry").textContent = `Valid until ${formatTime(result.data.expires_at).label}.`;
  $("#link-copied").textContent = "";
  linkDialog.onclose = () => {
    $("#link-url").value = "";
    $("#link-qr").replaceChildren();
    button.focus();
  };
  linkDialog.showModal();
  await drawQR(result.data.url);
}

$("#link-copy").addEventListener("click", async () => {
  const input = $("#link-url");
  try {
    await navigator.clipboard.writeText(input.value);
    $("#link-copied").textContent = "Copied.";
  } catch {
    input.select();
    $("#link-copied").textContent = "Select the link and copy it.";
  }
});

function confirmDelete(user, row, button) {
  $("#confirm-text").textContent = `${user.email || "This user"} and their passkeys will be removed. ` +
    "This cannot be undone.";
  confirmThen(dialog, "delete", button, async () => {
    setBusy(button, "Deleting…");
    const result = await api("DELETE", `/api/users/${user.id}`);
    if (!result.ok) {
      setBusy(button, null);
      return rowError(row, result);
    }
    setNotice(`${user.email || "The user"} has been deleted.`);
    await load();
    $("#users-title").focus();
  });
}

// Signs the user out everywhere; the account and its passkeys stay.
function confirmEnd(user, row, button) {
  const own = me && user.email === me.email;
  $("#confirm-end-text").textContent = `${user.email || "This user"} is signed out on every browser and ` +
    "device and has to sign in again. " + (own ? "This is your own account: you are signed out too." : "");
  confirmThen($("#confirm-end"), "end", button, async () => {
    setBusy(button, "Ending…");
    const result = await api("POST", `/api/users/${user.id}/sessions/revoke`);
    setBusy(button, null);
    if (!result.ok) return rowError(row, result);
    if (own) return location.assign("/");
    setNotice(`${user.email || "The user"} has been signed out everywhere.`);
    button.focus();
  });
}

createForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  clearErrors(createForm);
  const email = $("#create-email");
  const name = $("#create-name");
  const ok = checkFields(createForm, [[email, "Enter the new user's e-mail address."], [name, "Enter a display name."]]);
  if (!ok) return;
  const button = createForm.querySelector("button");
  setBusy(button, "Adding…");
  const result = await api("POST", "/api/users", {
    email: email.value.trim(),
    display_name: name.value.trim(),
    approved: $("#create-approved").checked,
  });
  setBusy(button, null);
  if (!result.ok) return showError(createForm, explainHere(result), { email });
  setNotice(`${result.data.email} has been added.`);
  createForm.reset();
  await load();
});

$("#signout").addEventListener("click", async () => {
  await api("POST", "/api/logout");
  location.assign("/");
});

async function start() {
  const status = await api("GET", "/api/auth/status");
  if (!status.ok) {
    if (status.status === 401 || status.status === 404 || status.status === 500) {
      return deny("Sign in as the administrator to manage users.", { href: "/?rd=/admin/", text: "Sign in" });
    }
    return deny(explain(status).text);
  }
  me = status.data.user;
  $("#who").textContent = me.email;
  $(".account").hidden = false;
  if (!me.is_admin) return deny("This page is for the administrator. You are signed in as a member.");
  await load();
  showView("users", { focus: false });
}

start();
