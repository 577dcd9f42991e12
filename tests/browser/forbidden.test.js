// The forbidden page's "Try again" link, in the real page: it names and links only a host the
// sign-in cookie reaches, with the path it was given, so the page cannot be made to send
// anybody on to a stranger's host. The same rule as the sign-in page's return address.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, startApp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";

// [the cookies' domain ("" for host-only cookies), the query after "/forbidden/?", the link's
//  address and the host the text names]. localhost's sub-domains are loopback to the browser.
const LINKED = [
  ["", "host=localhost:3000", "http://localhost:3000/", "localhost:3000"],
  ["", "host=LocalHost:3000", "http://localhost:3000/", "localhost:3000"],
  ["", "host=localhost", "http://localhost/", "localhost"],
  ["", "host=localhost:3000/wiki/start?page=2", "http://localhost:3000/wiki/start?page=2", "localhost:3000"],
  ["", "host=localhost%3A3000%2Fwiki%2Fstart", "http://localhost:3000/wiki/start", "localhost:3000"],
  ["localhost", "host=app.localhost:3000", "http://app.localhost:3000/", "app.localhost:3000"],
  ["localhost", "host=deep.app.localhost/x/y", "http://deep.app.localhost/x/y", "deep.app.localhost"],
];

// [the cookies' domain, the query]: no link, and the host is not named.
const REFUSED = [
  ["localhost", "host=evil.test"],
  ["localhost", "host=evil.test:3000/wiki"],
  ["localhost", "host=localhost.evil.test"],
  ["localhost", "host=evillocalhost"],
  ["localhost", "host=app.localhost.evil.test/"],
  ["localhost", "host=localhost@evil.test"],
  ["localhost", "host=localhost:3000@evil.test"],
  ["localhost", "host=localhost%40evil.test"],
  ["localhost", "host=user:pw@localhost"],
  ["localhost", "host=javascript:alert(document.cookie)"],
  ["localhost", "host=JaVaScRiPt%3Aalert(1)"],
  ["localhost", "host=data:text/html,<script>alert(1)</script>"],
  ["localhost", "host=evil.test\\@localhost"],
  ["localhost", "host=localhost\\evil.test"],
  ["localhost", "host=\\\\evil.test"],
  ["localhost", "host=/\\evil.test"],
  ["localhost", "host=//evil.test"],
  ["localhost", "host=https://evil.test/"],
  ["localhost", "host=%65vil.test"],
  ["localhost", "host=%2F%2Fevil.test"],
  ["localhost", "host=%25%36%35vil.test"],
  ["localhost", "host=evil%2Etest"],
  ["localhost", "host=localhost:99999"],
  ["localhost", "host=localhost:3000.evil.test"],
  ["localhost", "host=127.0.0.1:3000"],
  ["localhost", "host=localhost."],
  ["localhost", "host=%20localhost"],
  ["localhost", "host="],
  ["localhost", ""],
  // Host-only cookies reach no other host, not even a sub-domain of the page's.
  ["", "host=app.localhost:3000"],
  ["", "host=evil.test"],
];

describe("the forbidden page's return link", () => {
  let browser, app;
  const services = new Map();  // cookie domain -> { corvane, person }

  before(async () => {
    browser = await launchBrowser();
    app = await startApp();
    for (const cookieDomain of ["", "localhost"]) {
      const corvane = await startCorvane({ adminEmail: ADMIN, cookieDomain });
      const person = await newPerson(browser, { name: `forbidden-${cookieDomain || "host-only"}` });
      services.set(cookieDomain, { corvane, person });
    }
  });

  after(async () => {
    for (const { corvane, person } of services.values()) await finishRun({ people: [person], corvane });
    await browser?.close();
    await app?.stop();
  });

  // The page once it has decided, with every address it links to.
  async function open(cookieDomain, query) {
    const { corvane, person } = services.get(cookieDomain);
    const { page } = person;
    await page.goto(`${corvane.url}/forbidden/?${query}`);
    await page.locator("#forbidden-text:visible").filter({ hasText: "no access to" }).waitFor();
    const links = await page.locator("a[href]").evaluateAll((as) => as.map((a) => a.href));
    return { corvane, page, links };
  }

  it("links a host the cookie reaches, with the path it was given", async () => {
    for (const [cookieDomain, query, target, host] of LINKED) {
      const { page } = await open(cookieDomain, query);
      const retry = page.getByRole("link", { name: "Try again" });
      assert.equal(await retry.getAttribute("href"), target, `${query} with cookie domain "${cookieDomain}"`);
      assert.equal(await page.locator("#forbidden-text").textContent(),
        `You have no access to ${host}. Sign in with an account that has.`, query);
    }
  });

  it("names and links no other host", async () => {
    for (const [cookieDomain, query] of REFUSED) {
      const { corvane, page, links } = await open(cookieDomain, query);
      const what = `${query} with cookie domain "${cookieDomain}"`;
      assert.equal(await page.locator("#forbidden-retry").isHidden(), true, what);
      assert.equal(await page.locator("#forbidden-retry").getAttribute("href"), null, what);
      // What is left are the page's own links: the brand, the skip link, "Your account".
      for (const link of links) assert.equal(new URL(link).origin, corvane.url, `${what}: ${link}`);
      assert.equal(await page.locator("#forbidden-text").textContent(),
        "You have no access to this application. Sign in with an account that has.", what);
    }
  });

  it("takes the person to the application, path and all, in one click", async () => {
    const { page } = await open("", `host=${new URL(app.url).host}/after/forbidden?x=1`);
    await page.getByRole("link", { name: "Try again" }).click();
    await page.waitForURL(`${app.url}/after/forbidden?x=1`);
    assert.equal(await page.locator("#path").textContent(), `${app.url}/after/forbidden?x=1`);
  });
});
