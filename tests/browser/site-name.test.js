// The configured service name (webauthn.rp_display_name) in every page's header and title, as
// text: a name that looks like markup stays text.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, startCorvane } from "./harness.js";

const NAME = "Acme <b>Sign-in</b>";

describe("the service's name on every page", () => {
  let browser, corvane, person;

  before(async () => {
    browser = await launchBrowser();
    corvane = await startCorvane({ adminEmail: "admin@example.test", displayName: NAME });
    person = await newPerson(browser, { name: "site-name" });
  });

  after(async () => {
    await finishRun({ people: [person], corvane });
    await browser?.close();
  });

  for (const [path, title] of [
    ["/", "Sign in"],
    ["/admin/", "Users"],
    ["/enrol/", "Set up your passkey"],
    ["/forbidden/?host=app.localhost", "No access"],
  ]) {
    it(`${path} names it in its header and title`, async () => {
      const { page } = person;
      await page.goto(corvane.url + path);
      await page.waitForFunction((want) => document.title === want, `${title} · ${NAME}`);
      const brand = page.locator(".site-header .brand");
      assert.equal((await brand.textContent()).trim(), NAME);
      assert.equal(await brand.locator("b").count(), 0, "the name is text, not markup");
    });
  }
});
