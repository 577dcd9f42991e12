// A page on another origin of the same site (another port on localhost) posts to the API with
// the administrator's cookie, as a compromised sibling application would: the service refuses
// it, while the same write from the service's own admin page still works.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { finishRun, freePort, launchBrowser, newPerson, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const PLANTED = "planted@example.test";
const REFUSED = "Cross-site request refused";

// The attacker's page: no-cors text/plain writes, which need no preflight and carry cookies.
function attackPage(service) {
  return `<!doctype html><title>Sibling</title><script type="module">
    const send = (path, body) => fetch(${JSON.stringify(service)} + path,
      { method: "POST", mode: "no-cors", credentials: "include", body }).catch(() => null);
    await send("/api/users", JSON.stringify({ email: ${JSON.stringify(PLANTED)}, approved: true }));
    await send("/api/logout", "");
    document.title = "done";
  </script>`;
}

async function startSibling(service) {
  const server = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(attackPage(service));
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { port, stop: () => new Promise((r) => server.close(r)) };
}

describe("writes from another origin", () => {
  let corvane, sibling, browser, admin;

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN, defaultEmail: ADMIN });
    sibling = await startSibling(corvane.url);
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
  });

  after(async () => {
    await sibling?.stop();
    await finishRun({ people: admin ? [admin] : [], browser, corvane });
  });

  const shown = (page) => page.locator("[data-view]:visible");
  const heading = (page) => page.locator("main h1:visible");
  const assertText = (locator, text) => locator.filter({ hasText: text }).first().waitFor();
  // What the service holds, asked from the administrator's own page.
  const listedEmails = (page) =>
    page.evaluate(async () => (await (await fetch("/api/users")).json()).map((u) => u.email));

  async function attackFrom(origin) {
    const { page } = admin;
    const statuses = [];
    // Only writes: a read the signed-in page before it started may still be answering.
    const record = (response) => {
      const url = new URL(response.url());
      if (url.origin === corvane.url && response.request().method() !== "GET") {
        statuses.push([url.pathname, response.status()]);
      }
    };
    page.on("response", record);
    await page.goto(origin + "/");
    await page.waitForFunction(() => document.title === "done");
    page.off("response", record);
    return statuses;
  }

  it("signs the administrator up", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/#signup");
    await shown(page).getByLabel("Display name").fill("Ada Admin");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(page), "You are signed in");
  });

  it("refuses a same-site page's writes with 403 and changes nothing", async () => {
    const statuses = await attackFrom(`http://localhost:${sibling.port}`);
    assert.deepEqual(statuses, [["/api/users", 403], ["/api/logout", 403]]);
    const refusals = corvane.stderr().split("\n").filter((l) => l.includes(REFUSED));
    assert.equal(refusals.length, 2);
    assert.match(refusals[0], /"level":"warning"/);
    assert.match(refusals[0], /method=POST path=\/api\/users sec_fetch_site=same-site origin=http:\/\/localhost:\d+/);

    const { page } = admin;
    await page.goto(corvane.url + "/");
    await assertText(heading(page), "You are signed in");
    assert.deepEqual(await listedEmails(page), [ADMIN]);
  });

  it("refuses a cross-site page's writes too", async () => {
    const statuses = await attackFrom(`http://127.0.0.1:${sibling.port}`);
    assert.deepEqual(statuses, [["/api/users", 403], ["/api/logout", 403]]);
    const { page } = admin;
    await page.goto(corvane.url + "/");
    await assertText(heading(page), "You are signed in");
    assert.deepEqual(await listedEmails(page), [ADMIN]);
  });

  it("lets the service's own admin page make the same write", async () => {
    const { page } = admin;
    await page.getByRole("link", { name: "Manage users" }).click();
    await assertText(heading(page), "Users");
    await shown(page).getByLabel("E-mail address").fill(PLANTED);
    await shown(page).getByLabel("Display name").fill("Planted");
    await shown(page).getByRole("button", { name: "Add user" }).click();
    await page.locator(`#users tr[data-email="${PLANTED}"]`).waitFor();
    assert.deepEqual((await listedEmails(page)).sort(), [ADMIN, PLANTED]);
  });
});
