// Small DOM helpers shared by the pages: views, field errors, busy buttons.

export const $ = (selector, root = document) => root.querySelector(selector);

// Shows one of the page's views (elements with data-view) and moves focus to its heading, so
// keyboard and screen-reader users land where the content changed.
export function showView(name, { focus = true } = {}) {
  for (const view of document.querySelectorAll("[data-view]")) {
    view.hidden = view.dataset.view !== name;
  }
  const heading = document.querySelector(`[data-view="${name}"] h1`);
  if (focus && heading) heading.focus();
}

function errorSlot(input) {
  return document.getElementById(input.getAttribute("aria-describedby")?.split(" ")[0] ?? "");
}

export function setFieldError(input, text) {
  const slot = errorSlot(input);
  input.setAttribute("aria-invalid", "true");
  if (slot) {
    slot.textContent = text;
    slot.hidden = false;
  }
}

export function setFormError(form, text) {
  const slot = form.querySelector(".form-error");
  slot.textContent = text;
  slot.hidden = false;
}

export function clearErrors(form) {
  for (const input of form.querySelectorAll("[aria-invalid]")) input.removeAttribute("aria-invalid");
  for (const slot of form.querySelectorAll(".field-error, .form-error")) {
    slot.textContent = "";
    slot.hidden = true;
  }
}

// Shows an explained API error next to the field it concerns, or for the whole form, and puts
// focus where the person can fix it.
export function showError(form, explanation, fields = {}) {
  const input = explanation.field ? fields[explanation.field] : null;
  if (input) {
    setFieldError(input, explanation.text);
    input.focus();
  } else {
    setFormError(form, explanation.text);
  }
}

// Browser-side checks before anything is sent; true when every field is fine.
export function checkFields(form, checks) {
  let first = null;
  for (const [input, message] of checks) {
    const value = input.value.trim();
    const bad = value === "" || (input.type === "email" && !input.checkValidity());
    if (bad) {
      setFieldError(input, value === "" ? message : "Enter an e-mail address such as name@example.com.");
      first ??= input;
    }
  }
  first?.focus();
  return first === null;
}

export function setBusy(button, busyLabel) {
  const idle = button.dataset.idleLabel ?? button.textContent;
  button.dataset.idleLabel = idle;
  button.disabled = busyLabel !== null;
  button.textContent = busyLabel ?? idle;
  button.closest("form")?.setAttribute("aria-busy", busyLabel !== null ? "true" : "false");
}

export function setNotice(text, kind = "info") {
  const notice = document.getElementById("notice");
  notice.textContent = text ?? "";
  notice.dataset.kind = kind;
  notice.hidden = !text;
}

// Created-at times from the store are UTC ("2026-12-21 07:51:06" or RFC 3339); shown in the
// reader's own zone and language.
export function formatTime(text) {
  const iso = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(text) ? text.replace(" ", "T") + "Z" : text;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return { iso: text, label: text };
  return {
    iso: date.toISOString(),
    label: new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date),
  };
}

// Opens a confirmation dialog whose confirming button has `value`; `action` runs only when
// the dialog closes with it. Otherwise focus goes back to the button that opened the dialog.
export function confirmThen(dialog, value, opener, action) {
  dialog.returnValue = "";
  dialog.onclose = async () => {
    if (dialog.returnValue !== value) {
      opener.focus();
      return;
    }
    await action();
  };
  dialog.showModal();
}
