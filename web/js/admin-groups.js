// The groups cell of a user's row: the current groups, read on their own, and an editor that
// replaces them whole. /auth sees a change within a second.

import { api, explain } from "./api.js";
import { setBusy } from "./ui.js";

// "team, family  ops" → ["family", "ops", "team"]: commas or spaces between names.
function parseNames(text) {
  return [...new Set(text.split(/[\s,]+/).filter(Boolean))].sort();
}

export function groupsCell(user, td) {
  const who = user.email || `user ${user.id}`;
  const form = document.createElement("form");
  form.className = "groups-form";
  form.noValidate = true;
  const input = document.createElement("input");
  input.type = "text";
  input.name = "groups";
  input.autocomplete = "off";
  input.spellcheck = false;
  input.placeholder = "none";
  input.setAttribute("aria-label", `Groups of ${who}`);
  const save = document.createElement("button");
  save.type = "submit";
  save.className = "small";
  save.textContent = "Save";
  save.setAttribute("aria-label", `Save the groups of ${who}`);
  const error = document.createElement("p");
  error.className = "row-error";
  error.setAttribute("role", "alert");
  error.hidden = true;
  form.append(input, save, error);
  td.append(form);

  const show = (groups) => {
    input.value = groups.join(", ");
    td.dataset.groups = groups.join(",");
  };
  const fail = (result) => {
    error.textContent = explain(result).text;
    error.hidden = false;
  };

  api("GET", `/api/users/${user.id}/groups`).then((result) => (result.ok ? show(result.data ?? []) : fail(result)));

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    error.hidden = true;
    setBusy(save, "Saving…");
    const result = await api("PUT", `/api/users/${user.id}/groups`, { groups: parseNames(input.value) });
    setBusy(save, null);
    if (!result.ok) return fail(result);
    show(result.data ?? []);
  });
}
