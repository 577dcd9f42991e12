// The service laid out as the Debian package runs it: the front end in a directory of its own
// (WEB_ROOT), nothing but the settings in the working directory, listening on 127.0.0.1 only.
// The pages, their scripts and the passkey ceremonies work as they do from ./web/.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { REPO, finishRun, launchBrowser, newPerson, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";

describe("front end from WEB_ROOT, listening on one address", () => {
  let corvane, browser, admin;
  const people = [];

  before(async () => {
    corvane = await startCorvane({
      adminEmail: ADMIN,
      linkWeb: false,
      env: { WEB_ROOT: path.join(REPO, "web"), LISTEN_ADDRESS: "127.0.0.1" },
    });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    people.push(admin);
  });

  after(async () => {
    await finishRun({ people, browser, corvane });
  });

  it("signs the administrator up and opens the administrator's page", async () => {
    assert.equal(existsSync(path.join(corvane.dir, "web")), false);
    const { page } = admin;
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
    assert.equal(await page.locator("#me-email").textContent(), ADMIN);
    await page.getByRole("link", { name: "Manage users" }).click();
    await page.getByRole("cell", { name: ADMIN }).first().waitFor();
    assert.match(corvane.stderr(), new RegExp(
      `"Listening on 127\\.0\\.0\\.1:\\d+, serving the front end from ${path.join(REPO, "web").replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}"`));
  });
});
