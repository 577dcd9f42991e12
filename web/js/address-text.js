// Addresses that could pass for another person's: the rule the service applies at sign-up and
// creation, for rows stored before it did. U+FFFD counts too: the list's JSON writer puts it
// in place of bytes that were not UTF-8, so the stored text is not what the page shows.

// Unicode White_Space, as a character-class body.
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const AT_EITHER_END = new RegExp(`^[${WHITE_SPACE}]|[${WHITE_SPACE}]$`, "u");
const CONTROL_OR_REPLACED = /[\u0000-\u001f\u007f-\u009f\ufffd]/u;
const HIDDEN = new RegExp(`[\\u0000-\\u001f\\u007f-\\u009f\\ufffd${WHITE_SPACE}]`, "gu");

// Whether the service would now refuse the address, or the page cannot show it exactly.
export function looksAlike(address) {
  return typeof address === "string" && (CONTROL_OR_REPLACED.test(address) || AT_EITHER_END.test(address));
}

// The address with its invisible characters written out: a space as ␠, the rest as \u escapes.
export function showHidden(address) {
  return address.replace(HIDDEN, (c) =>
    c === " " ? "␠" : `\\u${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`);
}
