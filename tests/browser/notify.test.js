// What the administrator's webhook hears while people use the real pages: a sign-up that
// waits, the approval clicked in the user list, the deletion confirmed in the dialog.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { finishRun, freePort, launchBrowser, newPerson, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const NEWCOMER = "newcomer@example.test";
// Quotes, non-ASCII and markup, as a person may type them.
const NAME = 'Zoë "Z" <Newcomer>';

// A receiver on 127.0.0.1 that keeps every JSON body it is sent, in order.
async function startReceiver() {
  const bodies = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      bodies.push({ path: req.url, type: req.headers["content-type"], body: JSON.parse(Buffer.concat(chunks).toString()) });
      res.writeHead(204).end();
    });
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${port}/hook/token`,
    bodies,
    async waitFor(count) {
      for (let i = 0; bodies.length < count && i < 600; i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(bodies.length, count, JSON.stringify(bodies));
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}

describe("webhook notifications from the pages", () => {
  let corvane, receiver, browser, admin, newcomer;
  const people = [];

  before(async () => {
    receiver = await startReceiver();
    corvane = await startCorvane({ adminEmail: ADMIN, extraConfig: `notify:\n  webhook_url: "${receiver.url}"\n` });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    newcomer = await newPerson(browser, { name: "newcomer" });
    people.push(admin, newcomer);
  });

  after(async () => {
    await receiver?.stop();
    await finishRun({ people, browser, corvane });
  });

  const shown = (page) => page.locator("[data-view]:visible");
  const assertText = (locator, text) => locator.filter({ hasText: text }).first().waitFor();

  function assertEvent(received, event, id) {
    assert.equal(received.path, "/hook/token");
    assert.equal(received.type, "application/json");
    assert.deepEqual(Object.keys(received.body), ["event", "user_id", "email", "display_name", "time"]);
    assert.equal(received.body.event, event);
    assert.equal(received.body.user_id, id);
    // What people type arrives defanged: no receiver turns the address into a link.
    assert.equal(received.body.email, "newcomer@example[.]test");
    assert.equal(received.body.display_name, NAME);
    assert.match(received.body.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  }

  let newcomerId;

  it("tells of a newcomer who signs up and waits, not of the administrator", async () => {
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
    await signUp(corvane, newcomer, NEWCOMER, NAME, "Waiting for approval");
    await receiver.waitFor(1);
    newcomerId = receiver.bodies[0].body.user_id;
    assertEvent(receiver.bodies[0], "signup_pending", newcomerId);
  });

  it("tells of the approval clicked in the user list", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    await shown(page).getByRole("button", { name: `Approve ${NEWCOMER}` }).click();
    await assertText(page.locator(`#users tr[data-email="${NEWCOMER}"] .badge`), "Approved");
    await receiver.waitFor(2);
    assertEvent(receiver.bodies[1], "approved", newcomerId);
  });

  it("tells of the deletion once confirmed", async () => {
    const { page } = admin;
    await shown(page).getByRole("button", { name: `Delete ${NEWCOMER}` }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete user" }).click();
    await page.locator(`#users tr[data-email="${NEWCOMER}"]`).waitFor({ state: "detached" });
    await receiver.waitFor(3);
    assertEvent(receiver.bodies[2], "deleted", newcomerId);
  });
});
