// How far the sign-in page follows a return address, in the real page: only as far as the
// signed cookie reaches, which the page learns from the service. A sibling host is refused
// while the cookies are host-only and followed once they carry the shared domain.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, startApp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";

describe("return addresses within the cookies' reach", () => {
  let app, browser;
  const started = [];

  before(async () => {
    app = await startApp();
    browser = await launchBrowser();
  });

  after(async () => {
    for (const { person, corvane } of started) await finishRun({ people: [person], corvane });
    await browser?.close();
    await app?.stop();
  });

  // A service and one person's browser; the person signs up as the administrator, whose
  // account needs no approval, so that signing up signs in.
  async function setUp(cookieDomain) {
    const corvane = await startCorvane({ adminEmail: ADMIN, cookieDomain });
    const person = await newPerson(browser, { name: `scope-${cookieDomain || "host-only"}` });
    started.push({ person, corvane });
    return { corvane, page: person.page };
  }

  // The application on a sibling host of the sign-in page's: localhost's sub-domains are
  // loopback to the browser, so the stand-in app answers there.
  const siblingTarget = () => `http://app.localhost:${new URL(app.url).port}/after-sign-in?x=1`;

  it("refuses a sibling host while the cookies are host-only", async () => {
    const { corvane, page } = await setUp("");
    await page.goto(`${corvane.url}/?rd=${siblingTarget()}`);
    await page.locator("#rd-refused").filter({ hasText: siblingTarget() }).waitFor();
    // The notice says what would allow it.
    assert.match(await page.locator("#rd-refused").textContent(), /auth\.cookie_domain \(COOKIE_DOMAIN\)/);
  });

  it("follows a sibling host under the cookies' domain after signing up", async () => {
    const { corvane, page } = await setUp("localhost");
    await page.goto(`${corvane.url}/?rd=${siblingTarget()}#signup`);
    await page.locator("main h1:visible").filter({ hasText: "Create an account" }).waitFor();
    const form = page.locator("[data-view]:visible");
    await form.getByLabel("E-mail address").fill(ADMIN);
    await form.getByLabel("Display name").fill("Sibling");
    await form.getByRole("button", { name: "Create a passkey" }).click();
    await page.waitForURL(siblingTarget());
    assert.equal(await page.locator("#path").textContent(), siblingTarget());
    assert.equal(await page.locator("#rd-refused").count(), 0, "the app's page, not the sign-in page");
  });
});
