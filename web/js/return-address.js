// Where to send a person after signing in. The `rd` query parameter is kept only when it names
// an http(s) address on the sign-in page's own site, so this page can never be used to bounce
// someone on to a foreign host (no open redirect). No DOM here: it runs under node's test runner.

// Two-label suffixes like co.uk or com.au are registries, not one organisation's domain: a
// sign-in page on example.co.uk must not treat every *.co.uk host as its sibling.
const REGISTRY_LABELS = new Set([
  "ac", "co", "com", "edu", "gob", "gov", "go", "gv", "ltd", "me", "mil", "ne", "net", "nhs",
  "nom", "or", "org", "plc", "sch",
]);

function isIPAddress(host) {
  return host.startsWith("[") || /^\d{1,3}(\.\d{1,3}){3}$/.test(host);
}

// The domain whose sub-domains count as siblings of `host`, or null when it has none that is
// safe to trust: a bare name, an IP address, a top-level domain or a registry suffix.
export function parentDomain(host) {
  if (isIPAddress(host)) return null;
  const labels = host.split(".");
  if (labels.length < 3) return null;
  const parent = labels.slice(1);
  if (parent.length === 2 && REGISTRY_LABELS.has(parent[0]) && parent[1].length === 2) return null;
  return parent.join(".");
}

// Same site: the page's own host, any sub-domain of it, or its parent domain and the parent's
// sub-domains. Hosts arrive lower-cased and in ASCII form from the URL parser.
export function isSameSite(targetHost, pageHost) {
  if (targetHost === pageHost) return true;
  if (isIPAddress(pageHost) || isIPAddress(targetHost)) return false;
  if (targetHost.endsWith("." + pageHost)) return true;
  const parent = parentDomain(pageHost);
  return parent !== null && (targetHost === parent || targetHost.endsWith("." + parent));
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
export function returnAddress(search, pageHref) {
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
  if (!isSameSite(url.hostname, new URL(pageHref).hostname)) return refuse;
  return { target: url.href, refused: null };
}
