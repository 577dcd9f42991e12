// Where to send a person after signing in. The `rd` query parameter is kept only when it names
// an http(s) address the signed cookie reaches: the sign-in page's own host, or, when the
// cookies carry a domain, that domain and its sub-domains. Anything wider would let this page
// bounce someone on to a stranger's host: a sibling under a shared hosting suffix belongs to
// somebody else. No DOM here: it runs under node's test runner.

function isIPAddress(host) {
  return host.startsWith("[") || /^\d{1,3}(\.\d{1,3}){3}$/.test(host);
}

// Whether `targetHost` is one the cookies reach. Hosts arrive lower-cased and in ASCII form
// from the URL parser; `cookieDomain` comes lower-cased from /api/site ("" when host-only).
export function isWithinCookieScope(targetHost, pageHost, cookieDomain = "") {
  if (targetHost === pageHost) return true;
  if (cookieDomain === "") return false;
  if (targetHost === cookieDomain) return true;
  return !isIPAddress(cookieDomain) && !isIPAddress(targetHost) && targetHost.endsWith("." + cookieDomain);
}

// The raw text of `rd` in a query string ("?a=1&rd=..."), or null. The proxies put the
// original address in unencoded, query and all, so an address written out in the clear runs to
// the end of the query; an encoded one is an ordinary parameter that ends at the next "&".
export function readReturnParam(search) {
  const query = search.startsWith("?") ? search.slice(1) : search;
  let start = -1;
  if (query.startsWith("rd=")) start = 3;
  else {
    const at = query.indexOf("&rd=");
    if (at >= 0) start = at + 4;
  }
  if (start < 0) return null;
  const rest = query.slice(start);
  if (/^(https?:\/\/|\/)/i.test(rest)) return rest;
  const end = rest.indexOf("&");
  const encoded = end >= 0 ? rest.slice(0, end) : rest;
  try {
    return decodeURIComponent(encoded.replace(/\+/g, " "));
  } catch {
    return encoded;
  }
}

// { target, refused }: target is the absolute address to go to after signing in, or null;
// refused is the text of an `rd` that was given but is not allowed, for telling the person.
export function returnAddress(search, pageHref, cookieDomain = "") {
  const raw = readReturnParam(search);
  if (raw === null || raw.trim() === "") return { target: null, refused: null };
  const refuse = { target: null, refused: raw };
  let url;
  try {
    url = new URL(raw, pageHref);
  } catch {
    return refuse;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return refuse;
  if (url.username !== "" || url.password !== "") return refuse;
  if (!isWithinCookieScope(url.hostname, new URL(pageHref).hostname, cookieDomain)) return refuse;
  return { target: url.href, refused: null };
}
