// The return-address rule of the sign-in page, without a browser: which `rd` values are
// followed and which are refused.

import assert from "node:assert/strict";
import { test } from "node:test";
import { readReturnParam, returnAddress } from "../../web/js/return-address.js";

const AUTH = "https://auth.example.com/?";

// [page the sign-in form is on, query string, address followed (null: none given or refused)]
const FOLLOWED = [
  [AUTH, "rd=https://app.example.com/x", "https://app.example.com/x"],
  [AUTH, "rd=https://app.example.com/reports?year=2026&sort=desc", "https://app.example.com/reports?year=2026&sort=desc"],
  [AUTH, "rd=http://app.example.com:8443/", "http://app.example.com:8443/"],
  [AUTH, "rd=https://auth.example.com:9000/p", "https://auth.example.com:9000/p"],
  [AUTH, "rd=https://example.com/", "https://example.com/"],
  [AUTH, "rd=https://deep.app.example.com/", "https://deep.app.example.com/"],
  [AUTH, "rd=https://APP.Example.COM/Case", "https://app.example.com/Case"],
  [AUTH, "rd=/local/path?x=1&y=2", "https://auth.example.com/local/path?x=1&y=2"],
  [AUTH, "rd=https%3A%2F%2Fapp.example.com%2Fy%3Fq%3D1&other=2", "https://app.example.com/y?q=1"],
  [AUTH, "other=1&rd=https://app.example.com/z", "https://app.example.com/z"],
  // Same scheme as the page: a path on the page's own host, not a host name.
  [AUTH, "rd=https:evil.test", "https://auth.example.com/evil.test"],
  ["http://localhost:8080/", "rd=http://localhost:3000/app", "http://localhost:3000/app"],
  ["http://localhost:8080/", "rd=http://app.localhost/", "http://app.localhost/"],
  ["http://127.0.0.1:8080/", "rd=http://127.0.0.1:3000/", "http://127.0.0.1:3000/"],
  ["https://auth.example.co.uk/", "rd=https://shop.example.co.uk/", "https://shop.example.co.uk/"],
  ["https://example.co.uk/", "rd=https://www.example.co.uk/", "https://www.example.co.uk/"],
];

const REFUSED = [
  [AUTH, "rd=https://evil.test/"],
  [AUTH, "rd=https://app.example.com.evil.test/"],
  [AUTH, "rd=https://evilexample.com/"],
  [AUTH, "rd=https://example.com.evil.test/"],
  [AUTH, "rd=//evil.test/"],
  [AUTH, "rd=/\\evil.test/"],
  ["http://auth.example.com/", "rd=https:evil.test"],
  [AUTH, "rd=https://app.example.com@evil.test/"],
  [AUTH, "rd=https://user:pw@app.example.com/"],
  [AUTH, "rd=javascript:alert(document.cookie)"],
  [AUTH, "rd=JaVaScRiPt%3Aalert(1)"],
  [AUTH, "rd=data:text/html,<script>alert(1)</script>"],
  [AUTH, "rd=ftp://app.example.com/"],
  [AUTH, "rd=https%3A%2F%2Fevil.test%2F"],
  [AUTH, "rd=https://app.example.com./"],
  [AUTH, "rd=https://com/"],
  [AUTH, "rd=http://[::1]/"],
  [AUTH, "rd=http://%zz"],
  ["https://example.com/", "rd=https://other.com/"],
  ["https://example.co.uk/", "rd=https://evil.co.uk/"],
  ["https://auth.example.co.uk/", "rd=https://evil.co.uk/"],
  ["http://localhost:8080/", "rd=http://127.0.0.1:3000/"],
  ["http://localhost:8080/", "rd=http://localhost.evil.test/"],
  ["http://10.0.0.5:8080/", "rd=http://10.0.0.6/"],
  ["http://10.0.0.5:8080/", "rd=http://1.10.0.0.5/"],
];

test("follows return addresses on the sign-in page's own site", () => {
  for (const [page, query, expected] of FOLLOWED) {
    assert.deepEqual(returnAddress("?" + query, page), { target: expected, refused: null }, query);
  }
});

test("refuses every other return address and says which one", () => {
  for (const [page, query] of REFUSED) {
    const result = returnAddress("?" + query, page);
    assert.equal(result.target, null, `${query} on ${page}`);
    assert.equal(result.refused, readReturnParam("?" + query), query);
  }
});

test("no return address when none is given", () => {
  for (const query of ["", "?", "?rd=", "?rd=%20", "?ard=https://app.example.com/", "?x=1"]) {
    assert.deepEqual(returnAddress(query, AUTH), { target: null, refused: null }, query);
  }
});
