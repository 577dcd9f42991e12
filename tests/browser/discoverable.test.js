// Sign-in without typing an address, with a virtual authenticator that keeps discoverable
// passkeys, and the sign-in and admin pages' mends found by trying them as a newcomer would.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, screenshot, startApp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const NEWCOMER = "newcomer@example.test";
const LONG_NAME = "Long ".repeat(60).trim();
// Chromium's virtual authenticator answers an autofill request at once with the passkey it
// holds, as if picked from the list; so autofill is off unless a test turns it on.
const AUTOFILL_SWITCH = `
  if (localStorage.getItem("test.autofill") !== "on") delete PublicKeyCredential.isConditionalMediationAvailable;
`;

describe("sign-in without an address", () => {
  let corvane, app, browser, admin, newcomer, stranger;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN, residentKey: "preferred" });
    app = await startApp();
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin", viewport: { width: 1280, height: 800 } });
    newcomer = await newPerson(browser, { name: "newcomer" });
    stranger = await newPerson(browser, { name: "stranger" });
    people.push(admin, newcomer, stranger);
    for (const person of people) await person.page.context().addInitScript(AUTOFILL_SWITCH);
  });

  after(async () => {
    await app?.stop();
    await finishRun({ people, browser, corvane });
  });

  const heading = (person) => person.page.locator("main h1:visible");
  const shown = (page) => page.locator("[data-view]:visible");
  const signInButton = (page) => shown(page).getByRole("button", { name: "Sign in with a passkey" });

  async function assertText(locator, text) {
    await locator.filter({ hasText: text }).first().waitFor();
  }

  it("titles the page with the relying party's name and keeps the address after sign-out", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/#signup");
    await assertText(heading(admin), "Create an account");
    await page.waitForFunction(() => document.title === "Sign in · Corvane browser test");
    await shown(page).getByLabel("E-mail address").fill(ADMIN);
    await shown(page).getByLabel("Display name").fill("Ada Admin");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(admin), "You are signed in");
    const [credential] = await admin.credentials();
    assert.equal(credential.isResidentCredential, true);

    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await assertText(heading(admin), "Sign in");
    assert.equal(await page.locator("#signin-email").inputValue(), ADMIN);
  });

  it("signs in with the address field left empty", async () => {
    const { page } = admin;
    const begins = [];
    page.on("request", (r) => { if (r.url().endsWith("/api/login/discoverable/begin")) begins.push(r); });
    await page.goto(corvane.url + "/");
    await assertText(heading(admin), "Sign in");
    assert.equal(await page.locator("#signin-email").getAttribute("autocomplete"), "username webauthn");
    await page.locator("#signin-email").fill("");
    await signInButton(page).click();
    await assertText(heading(admin), "You are signed in");
    assert.equal(await page.locator("#me-email").textContent(), ADMIN);
    assert.equal(begins.length, 1);
  });

  it("lays the admin table out at 1280 px without breaking badges, buttons or the page", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    await assertText(heading(admin), "Users");
    await shown(page).getByLabel("E-mail address").fill("long@example.test");
    await shown(page).getByLabel("Display name").fill(LONG_NAME);
    await shown(page).getByLabel("Approved").uncheck();
    await shown(page).getByRole("button", { name: "Add user" }).click();
    await assertText(page.locator("#users tbody tr").nth(0), "long@example.test");
    const broken = await page.evaluate(() => {
      const out = [];
      for (const el of document.querySelectorAll("#users .badge, #users button")) {
        const probe = el.cloneNode(true);
        probe.style.position = "absolute";
        probe.style.whiteSpace = "nowrap";
        document.body.append(probe);
        if (Math.round(probe.getBoundingClientRect().height) !== Math.round(el.getBoundingClientRect().height)) {
          out.push(el.textContent);
        }
        probe.remove();
      }
      return out;
    });
    assert.deepEqual(broken, []);
    const name = page.locator('#users tr[data-email="long@example.test"] .cut');
    assert.equal(await name.getAttribute("title"), LONG_NAME);
    assert.ok(await name.evaluate((el) => el.scrollWidth > el.clientWidth), "the long name is cut");
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
    await screenshot(page, "admin-long-name");
  });

  it("tells a device without a passkey for this site what to do", async () => {
    const { page } = stranger;
    await page.goto(corvane.url + "/");
    await assertText(heading(stranger), "Sign in");
    await signInButton(page).click();
    await assertText(page.locator("#signin-form .form-error"), "This device may hold no passkey for this site");
    assert.match(await page.locator("#signin-form .form-error").textContent(), /another device.*sign-in link/);
  });

  it("says where a redirected sign-in continues to", async () => {
    const { page } = stranger;
    await page.goto(`${corvane.url}/?rd=${encodeURIComponent(app.url + "/reports")}`);
    await assertText(heading(stranger), "Sign in");
    await assertText(page.locator("#continue-to"), `to continue to ${new URL(app.url).host}`);
    assert.ok(await page.locator("#continue-to").isVisible());
    await page.goto(corvane.url + "/");
    await assertText(heading(stranger), "Sign in");
    assert.equal(await page.locator("#continue-to").isVisible(), false);
  });

  it("tells a returning newcomer about the approval before anything is typed", async () => {
    const { page } = newcomer;
    await page.goto(corvane.url + "/#signup");
    await shown(page).getByLabel("E-mail address").fill(NEWCOMER);
    await shown(page).getByLabel("Display name").fill("Newcomer");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(newcomer), "Waiting for approval");
    await page.goto(corvane.url + "/");
    await assertText(page.locator("#notice"), `the account for ${NEWCOMER} was waiting`);
    assert.equal(await page.locator("#signin-email").inputValue(), NEWCOMER);

    // Without an address typed, the passkey names the waiting account and the answer is the same.
    await page.locator("#signin-email").fill("");
    await signInButton(page).click();
    await assertText(heading(newcomer), "Waiting for approval");
  });

  it("marks a focused heading without making it look like a field", async () => {
    const { page } = newcomer;
    await page.goto(corvane.url + "/");
    await assertText(heading(newcomer), "Sign in");
    await page.getByRole("link", { name: "Create an account" }).focus();
    await page.keyboard.press("Enter");
    await assertText(heading(newcomer), "Create an account");
    const style = await page.evaluate(() => {
      const h = document.activeElement;
      const s = getComputedStyle(h);
      return { tag: h.tagName, outline: s.outlineStyle, border: s.borderStyle };
    });
    assert.deepEqual(style, { tag: "H1", outline: "none", border: "none" });
  });

  it("signs in through the address field's autofill, with nothing typed or clicked", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/");
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await assertText(heading(admin), "Sign in");
    await page.evaluate(() => localStorage.setItem("test.autofill", "on"));
    await page.goto(corvane.url + "/");
    assert.equal(await page.evaluate(() => PublicKeyCredential.isConditionalMediationAvailable()), true);
    await assertText(heading(admin), "You are signed in");
    assert.equal(await page.locator("#me-email").textContent(), ADMIN);
  });

  it("tells the holder of a deleted account's passkey that the account is gone", async () => {
    const gone = "gone@example.test";
    const { page } = stranger;
    await page.goto(corvane.url + "/#signup");
    await shown(page).getByLabel("E-mail address").fill(gone);
    await shown(page).getByLabel("Display name").fill("Soon Gone");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(stranger), "Waiting for approval");
    const deleted = await admin.page.evaluate(async (gone) => {
      const users = await (await fetch("/api/users")).json();
      const { id } = users.find((u) => u.email === gone);
      return (await fetch(`/api/users/${id}`, { method: "DELETE" })).status;
    }, gone);
    assert.equal(deleted, 200);
    await page.evaluate(() => localStorage.clear());
    await page.goto(corvane.url + "/");
    await assertText(heading(stranger), "Sign in");
    await page.locator("#signin-email").fill("");
    await signInButton(page).click();
    const error = shown(page).locator(".form-error");
    await assertText(error, "belongs to an account that no longer exists");
    assert.equal(await error.count(), 1);
    assert.ok(!(await error.textContent()).includes("e-mail address"));
  });
});
