// Locked out and back: the administrator's only device is lost, `corvane --sign-in-link` on the
// host prints a one-time link, and the administrator enrols a new passkey through it in a new
// browser, keeping the same account and id.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { BINARY, finishRun, launchBrowser, newPerson, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";

const statusOf = (person) => person.page.evaluate(async () => {
  const r = await fetch("/api/auth/status");
  return r.ok ? (await r.json()).user : null;
});

describe("recovering the administrator's account from the host", () => {
  let corvane, browser, lostDevice, newDevice;

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN });
    browser = await launchBrowser();
    lostDevice = await newPerson(browser, { name: "lost-device" });
    newDevice = await newPerson(browser, { name: "new-device" });
  });

  after(async () => {
    await finishRun({ people: [lostDevice, newDevice], browser, corvane });
  });

  it("prints a link on the host that gives the same account a new passkey", async () => {
    await signUp(corvane, lostDevice, ADMIN, "Ada Admin", "You are signed in");
    const before = await statusOf(lostDevice);
    assert.equal(before.is_admin, true);
    // The only device is gone; the new one holds nothing of this site.
    assert.equal((await newDevice.credentials()).length, 0);

    // As an operator runs it beside the service: its directory, its settings.
    const command = spawnSync(BINARY, ["--sign-in-link", ADMIN], {
      cwd: corvane.dir, env: { PATH: process.env.PATH, SESSION_SECRET: corvane.secret, TZ: "UTC" }, encoding: "utf8",
    });
    assert.equal(command.status, 0, command.stderr);
    const link = command.stdout.trim();
    assert.match(link, new RegExp(`^${corvane.url}/enrol#[A-Za-z0-9_-]{43}$`));

    const { page } = newDevice;
    await page.goto(link);
    await page.locator("#link-account:visible", { hasText: ADMIN }).waitFor();
    assert.match(await page.locator("#ready-lede").textContent(), /administrator's setup link/);
    await page.locator("[data-view]:visible").getByRole("button", { name: "Create a passkey" }).click();
    await page.locator("main h1:visible", { hasText: "Your passkey is ready" }).waitFor();
    const after = await statusOf(newDevice);
    assert.equal(after.id, before.id);
    assert.equal(after.is_admin, true);

    // And the new passkey signs in later, as the administrator.
    await page.goto(corvane.url + "/");
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.locator("[data-view]:visible").getByLabel("E-mail address").fill(ADMIN);
    await page.locator("[data-view]:visible").getByRole("button", { name: "Sign in with a passkey" }).click();
    await page.locator("main h1:visible", { hasText: "You are signed in" }).waitFor();
    assert.equal((await statusOf(newDevice)).id, before.id);
  });
});
