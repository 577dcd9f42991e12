// Where to send a person after signing in, or back to from the forbidden page. The sign-in
// page's `rd` and the forbidden page's `host` are followed only when they name an http(s)
// address the signed cookie reaches: the page's own host, or, when the cookies carry a
// domain, that domain and its sub-domains. Anything wider would let these pages bounce someone
// on to a stranger's host: a sibling under a shared hosting suffix belongs to somebody else.
// No DOM here: it runs under node's test runner.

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

// The absolute address `raw` names (resolved against the page) when it is an http(s) address
// without user info on a host the signed cookies reach, else null. The one rule for every
// address a page of ours sends someone on to: the sign-in page's `rd`, the forbidden page's
// "Try again".
export function reachableAddress(raw, pageHref, cookieDomain = "") {
  let url;
  try {
    url = new URL(raw, pageHref);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username !== "" || url.password !== "") return null;
  if (!isWithinCookieScope(url.hostname, new URL(pageHref).hostname, cookieDomain)) return null;
  return url.href;
}

// { target, refused }: target is the absolute address to go to after signing in, or null;
// refused is the text of an `rd` that was given but is not allowed, for telling the person.
export function returnAddress(search, pageHref, cookieDomain = "") {
  const raw = readReturnParam(search);
  if (raw === null || raw.trim() === "") return { target: null, refused: null };
  const target = reachableAddress(raw, pageHref, cookieDomain);
  return target === null ? { target: null, refused: raw } : { target, refused: null };
}

// { host, target } for the forbidden page's `host` parameter: a host name with an optional
// port and path ("app.example.com:8443/wiki/start", as a proxy may write it), on the page's own
// scheme. target is the address to try again, host the host to name; both null unless the
// address is one `reachableAddress` allows, so nothing of a stranger's host is ever shown.
export function retryAddress(search, pageHref, cookieDomain = "") {
  const none = { host: null, target: null };
  const given = new URLSearchParams(search).get("host") ?? "";
  const match = /^([A-Za-z0-9.-]+(?::[0-9]{1,5})?)(\/.*)?$/.exec(given);
  if (!match) return none;
  const target = reachableAddress(`${new URL(pageHref).protocol}//${match[1]}${match[2] ?? "/"}`,
    pageHref, cookieDomain);
  if (target === null) return none;
  return { host: new URL(target).host, target };
}
