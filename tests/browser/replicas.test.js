// Two replicas on one PostgreSQL database, as several hosts would run them: a person signs up
// through one, the administrator approves through the other, and when the administrator ends
// the member's sessions through one, the member's page on the other is signed out.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, freePort, launchBrowser, newPerson, signUp, startCorvane, startPostgres } from "./harness.js";

const ADMIN = "admin@example.test";
const MEMBER = "member@example.test";

describe("replicas on one PostgreSQL database", () => {
  let postgres, first, second, browser, admin, member;
  const people = [];

  before(async (t) => {
    postgres = await startPostgres("replicas");
    if (postgres === null) return t.skip("PostgreSQL 15 is not installed");
    // Each accepts the other's origin: a ceremony begun on one may finish on the other.
    const ports = [await freePort(), await freePort()];
    const origins = ports.map((p) => `http://localhost:${p}`);
    const shared = { adminEmail: ADMIN, origins, env: { DATABASE_URL: postgres.url } };
    first = await startCorvane({ ...shared, port: ports[0] });
    second = await startCorvane({ ...shared, port: ports[1] });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    member = await newPerson(browser, { name: "member" });
    people.push(admin, member);
  });

  after(async () => {
    await finishRun({ people, browser, corvane: first });
    await finishRun({ people: [], corvane: second });
    await postgres?.stop();
  });

  const heading = (person) => person.page.locator("main h1:visible");
  const shown = (page) => page.locator("[data-view]:visible");
  const assertText = (locator, text) => locator.filter({ hasText: text }).first().waitFor();

  it("serves one set of accounts and ends sessions on every replica", async (t) => {
    if (postgres === null) return t.skip("PostgreSQL 15 is not installed");
    await signUp(first, admin, ADMIN, "Ada Admin", "You are signed in");
    await signUp(second, member, MEMBER, "Mo Member", "Waiting for approval");

    await admin.page.goto(first.url + "/admin/");
    await shown(admin.page).getByRole("button", { name: `Approve ${MEMBER}` }).click();
    await assertText(admin.page.locator(`#users tr[data-email="${MEMBER}"] .badge`), "Approved");

    const { page } = member;
    await page.goto(second.url + "/");
    await shown(page).getByLabel("E-mail address").fill(MEMBER);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await assertText(heading(member), "You are signed in");
    const session = (await page.context().cookies(second.url)).find((c) => c.name === "auth-session");
    const check = (replica) =>
      fetch(replica.url + "/auth", { headers: { Cookie: `auth-session=${session.value}` } }).then((r) => r.status);
    assert.deepEqual([await check(first), await check(second)], [200, 200]);

    await admin.page.goto(first.url + "/admin/");
    const row = admin.page.locator(`#users tr[data-email="${MEMBER}"]`);
    await row.getByRole("button", { name: `End the sessions of ${MEMBER}` }).click();
    await admin.page.locator("#confirm-end").getByRole("button", { name: "End sessions" }).click();
    await assertText(admin.page.locator("#notice"), `${MEMBER} has been signed out everywhere.`);

    // The other replica learns of it from the database, within about a second.
    const ended = Date.now();
    for (;;) {
      await page.reload();
      await page.locator("#signedin-title:visible, main h1:visible").first().waitFor();
      if ((await heading(member).first().textContent()).includes("Sign in")) break;
      assert.ok(Date.now() - ended < 5000, "the second replica still shows the member signed in");
      await page.waitForTimeout(100);
    }
    // The cookie the member held is refused by both, not merely gone from the browser.
    assert.deepEqual([await check(first), await check(second)], [401, 401]);
  });
});
