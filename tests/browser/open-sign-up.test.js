// auth.require_approval: false with no administrator: a newcomer's sign-up lands on the
// signed-in view, and stays there after a reload, though the account is never approved.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, signUp, startCorvane } from "./harness.js";

const NEWCOMER = "open@example.test";

describe("sign-up without approval", () => {
  let corvane, browser, newcomer;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: "", requireApproval: false });
    browser = await launchBrowser();
    newcomer = await newPerson(browser, { name: "newcomer" });
    people.push(newcomer);
  });

  after(async () => {
    await finishRun({ people, browser, corvane });
  });

  it("shows the newcomer signed in at once, and after a reload", async () => {
    const { page } = newcomer;
    await signUp(corvane, newcomer, NEWCOMER, "Open Door");
    for (let round = 0; round < 2; round += 1) {
      await page.locator("#signedin-title:visible").waitFor();
      assert.equal(await page.locator("#waiting-title").isVisible(), false);
      assert.equal(await page.locator("#me-email").textContent(), NEWCOMER);
      assert.equal(await page.locator("#me-name").textContent(), "Open Door");
      assert.equal(await page.locator("#me-role").textContent(), "Member");
      await page.reload();
    }
  });
});
