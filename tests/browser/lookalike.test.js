// Look-alike addresses on the administrator's page: the rule itself without a browser, then
// rows stored before sign-up refused such addresses, marked in real chromium.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it, test } from "node:test";
import { looksAlike, showHidden } from "../../web/js/address-text.js";
import { finishRun, launchBrowser, newPerson, screenshot, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";

// [address, marked, as shown when marked]
const CASES = [
  ["admin@example.test", false],
  ["ad min@example.test", false],
  ["b\u00fccher@example.test", false],
  ["admin@example.test ", true, "admin@example.test␠"],
  [" admin@example.test", true, "␠admin@example.test"],
  ["admin@example.test\t", true, "admin@example.test\\u0009"],
  ["admin@exa\u0000mple.test", true, "admin@exa\\u0000mple.test"],
  ["admin\u0085@example.test", true, "admin\\u0085@example.test"],
  ["admin@example.test\u00a0", true, "admin@example.test\\u00A0"],
  ["\u3000admin@example.test", true, "\\u3000admin@example.test"],
  ["admin@example.test\u2028", true, "admin@example.test\\u2028"],
  ["admin\ufffd@example.test", true, "admin\\uFFFD@example.test"],
];

test("the page's rule matches the service's", () => {
  for (const [address, marked, shown] of CASES) {
    assert.equal(looksAlike(address), marked, JSON.stringify(address));
    if (marked) assert.equal(showHidden(address), shown, JSON.stringify(address));
  }
});

describe("the administrator's page marks stored look-alikes", () => {
  let corvane, browser, admin;
  const SHADOW = "admin@example.test ";
  const PLAIN = "plain@example.test";

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN, defaultEmail: ADMIN });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
  });

  after(() => finishRun({ people: admin ? [admin] : [], browser, corvane }));

  it("shows the hidden space and a warning on that row only", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/");
    await page.getByRole("link", { name: "Create an account" }).click();
    await page.locator("[data-view]:visible").getByLabel("Display name").fill("Ada Admin");
    await page.locator("[data-view]:visible").getByRole("button", { name: "Create a passkey" }).click();
    await page.locator("main h1:visible").filter({ hasText: "You are signed in" }).waitFor();

    // Rows as a store written before the refusal may hold them.
    execFileSync("/usr/bin/python3", ["-c", `
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1], timeout=10)
conn.executemany("INSERT INTO users (email, display_name) VALUES (?, ?)", [(sys.argv[2], "Shadow"), (sys.argv[3], "Plain")])
conn.commit()
`, path.join(corvane.dir, "corvane.db"), SHADOW, PLAIN]);

    await page.goto(corvane.url + "/admin/");
    const row = (email) => page.locator(`#users tbody tr[data-email=${JSON.stringify(email)}]`);
    await row(SHADOW).waitFor();
    assert.equal(await row(SHADOW).locator(".lookalike").textContent(),
      "Address contains hidden characters — may look like another");
    assert.match(await row(SHADOW).locator("td").first().textContent(), /^admin@example\.test␠ /);
    assert.equal(await row(PLAIN).locator(".lookalike").count(), 0);
    assert.equal(await row(ADMIN).locator(".lookalike").count(), 0);
    await screenshot(page, "admin-lookalike");
  });
});
