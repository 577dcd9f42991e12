// The return-address rule of the sign-in page, without a browser: which `rd` values are
// followed and which are refused.

import assert from "node:assert/strict";
import { test } from "node:test";
import { readReturnParam, returnAddress } from "../../web/js/return-address.js";

const AUTH = "https://auth.example.com/?";
const SITE = "example.com";  // the cookies' domain, as /api/site reports it

// [page the sign-in form is on, the cookies' domain ("" for host-only cookies), query string,
//  address followed]
const FOLLOWED = [
  [AUTH, SITE, "rd=https://app.example.com/x", "https://app.example.com/x"],
  [AUTH, SITE, "rd=https://app.example.com/reports?year=2026&sort=desc", "https://app.example.com/reports?year=2026&sort=desc"],
  [AUTH, SITE, "rd=http://app.example.com:8443/", "http://app.example.com:8443/"],
  [AUTH, SITE, "rd=https://example.com/", "https://example.com/"],
  [AUTH, SITE, "rd=https://deep.app.example.com/", "https://deep.app.example.com/"],
  [AUTH, SITE, "rd=https://APP.Example.COM/Case", "https://app.example.com/Case"],
  [AUTH, SITE, "rd=https%3A%2F%2Fapp.example.com%2Fy%3Fq%3D1&other=2", "https://app.example.com/y?q=1"],
  [AUTH, SITE, "other=1&rd=https://app.example.com/z", "https://app.example.com/z"],
  // The page's own host is always in scope, whatever port, with or without a cookie domain.
  [AUTH, "", "rd=https://auth.example.com:9000/p", "https://auth.example.com:9000/p"],
  [AUTH, "", "rd=/local/path?x=1&y=2", "https://auth.example.com/local/path?x=1&y=2"],
  // Same scheme as the page: a path on the page's own host, not a host name.
  [AUTH, "", "rd=https:evil.test", "https://auth.example.com/evil.test"],
  ["http://localhost:8080/", "", "rd=http://localhost:3000/app", "http://localhost:3000/app"],
  ["http://localhost:8080/", "localhost", "rd=http://app.localhost/", "http://app.localhost/"],
  ["http://127.0.0.1:8080/", "", "rd=http://127.0.0.1:3000/", "http://127.0.0.1:3000/"],
  ["https://auth.example.co.uk/", "example.co.uk", "rd=https://shop.example.co.uk/", "https://shop.example.co.uk/"],
  ["http://10.0.0.5:8080/", "10.0.0.5", "rd=http://10.0.0.5:3000/", "http://10.0.0.5:3000/"],
];

const REFUSED = [
  [AUTH, SITE, "rd=https://evil.test/"],
  [AUTH, SITE, "rd=https://app.example.com.evil.test/"],
  [AUTH, SITE, "rd=https://evilexample.com/"],
  [AUTH, SITE, "rd=https://example.com.evil.test/"],
  [AUTH, SITE, "rd=//evil.test/"],
  [AUTH, SITE, "rd=/\\evil.test/"],
  ["http://auth.example.com/", SITE, "rd=https:evil.test"],
  [AUTH, SITE, "rd=https://app.example.com@evil.test/"],
  [AUTH, SITE, "rd=https://user:pw@app.example.com/"],
  [AUTH, SITE, "rd=javascript:alert(document.cookie)"],
  [AUTH, SITE, "rd=JaVaScRiPt%3Aalert(1)"],
  [AUTH, SITE, "rd=data:text/html,<script>alert(1)</script>"],
  [AUTH, SITE, "rd=ftp://app.example.com/"],
  [AUTH, SITE, "rd=https%3A%2F%2Fevil.test%2F"],
  [AUTH, SITE, "rd=https://app.example.com./"],
  [AUTH, SITE, "rd=https://com/"],
  [AUTH, SITE, "rd=http://[::1]/"],
  [AUTH, SITE, "rd=http://%zz"],
  // Host-only cookies: siblings and parents are other hosts, above all under a shared
  // hosting suffix, where each sub-domain belongs to somebody else.
  ["https://auth.github.io/", "", "rd=https://attacker.github.io/"],
  [AUTH, "", "rd=https://app.example.com/x"],
  [AUTH, "", "rd=https://example.com/"],
  [AUTH, "", "rd=https://deep.auth.example.com/"],
  ["https://auth.example.co.uk/", "", "rd=https://shop.example.co.uk/"],
  // A cookie domain bounds the scope from above too.
  ["https://auth.app.example.com/", "app.example.com", "rd=https://other.example.com/"],
  ["https://auth.app.example.com/", "app.example.com", "rd=https://example.com/"],
  ["https://example.com/", SITE, "rd=https://other.com/"],
  ["http://localhost:8080/", "", "rd=http://127.0.0.1:3000/"],
  ["http://localhost:8080/", "localhost", "rd=http://localhost.evil.test/"],
  ["http://10.0.0.5:8080/", "", "rd=http://10.0.0.6/"],
  ["http://10.0.0.5:8080/", "10.0.0.5", "rd=http://1.10.0.0.5/"],
];

test("follows return addresses the signed cookies reach", () => {
  for (const [page, domain, query, expected] of FOLLOWED) {
    assert.deepEqual(returnAddress("?" + query, page, domain), { target: expected, refused: null },
      `${query} on ${page} with cookie domain "${domain}"`);
  }
});

test("refuses every other return address and says which one", () => {
  for (const [page, domain, query] of REFUSED) {
    const result = returnAddress("?" + query, page, domain);
    assert.equal(result.target, null, `${query} on ${page} with cookie domain "${domain}"`);
    assert.equal(result.refused, readReturnParam("?" + query), query);
  }
});

test("no return address when none is given", () => {
  for (const query of ["", "?", "?rd=", "?rd=%20", "?ard=https://app.example.com/", "?x=1"]) {
    assert.deepEqual(returnAddress(query, AUTH), { target: null, refused: null }, query);
  }
});
