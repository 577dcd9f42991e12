// Several passkeys per person, through the real pages: a second device adds a passkey, either
// device signs in, one is renamed and one removed, the last cannot be; the administrator sees
// and removes a user's passkeys.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, publish, screenshot, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const MEMBER = "member@example.test";

describe("several passkeys per person", () => {
  let corvane, browser, admin, member;
  let laptop, phone;  // what each of the member's devices holds
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    member = await newPerson(browser, { name: "member", viewport: { width: 1280, height: 800 } });
    people.push(admin, member);
  });

  after(() => finishRun({ people, browser, corvane }));

  const shown = (page) => page.locator("[data-view]:visible");
  const items = (page) => page.locator("#passkey-list li");
  const names = (page) => page.locator("#passkey-list .passkey-name").allTextContents();

  async function signIn(person, email) {
    const { page } = person;
    await shown(page).getByLabel("E-mail address").fill(email);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await page.locator("#signedin-title:visible").waitFor();
  }

  async function signOutAndIn(person, email) {
    const { page } = person;
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.locator("#signin-title:visible").waitFor();
    await signIn(person, email);
  }

  async function listLength(page, n) {
    await page.waitForFunction((n) => document.querySelectorAll("#passkey-list li").length === n, n);
  }

  it("lists the passkey made at sign-up under its creation date", async () => {
    await signUp(corvane, admin, ADMIN, "Ada Admin");
    await signUp(corvane, member, MEMBER, "Mel Member");
    await admin.page.goto(corvane.url + "/admin/");
    await admin.page.getByRole("button", { name: `Approve ${MEMBER}` }).click();
    await admin.page.locator("#notice", { hasText: "is approved" }).waitFor();
    const { page } = member;
    await page.goto(corvane.url + "/#signin");
    await signIn(member, MEMBER);
    await listLength(page, 1);
    const today = new Date().toISOString().slice(0, 10);
    assert.deepEqual(await names(page), [`Passkey of ${today}`]);
    // The sign-in just now was its first use; sign-up alone is none.
    assert.match(await items(page).first().textContent(), /last used/);
    // The only passkey cannot be removed from here.
    assert.ok(await items(page).first().getByRole("button", { name: /^Remove/ }).isDisabled());
  });

  it("adds a passkey from a second device and signs in with either", async () => {
    const { page } = member;
    laptop = await member.newAuthenticator();
    await page.getByRole("button", { name: "Add a passkey" }).click();
    await listLength(page, 2);
    await page.locator("#notice", { hasText: "The new passkey is saved" }).waitFor();
    phone = await member.credentials();
    assert.equal(phone.length, 1);
    assert.notEqual(phone[0].credentialId, laptop[0].credentialId);

    await signOutAndIn(member, MEMBER);  // with the phone
    await member.authenticatorHolding(laptop);
    await signOutAndIn(member, MEMBER);  // with the laptop
    await listLength(page, 2);
    for (const item of await items(page).all()) assert.match(await item.textContent(), /last used/);
  });

  it("renames a passkey and refuses an empty name", async () => {
    const { page } = member;
    const second = items(page).nth(1);
    await second.getByRole("button", { name: /^Rename/ }).click();
    const input = page.getByLabel("New name for the passkey");
    await input.fill("   ");
    await page.getByRole("button", { name: "Save the new name" }).click();
    await page.locator("#passkeys-error:visible", { hasText: "Enter a name" }).waitFor();
    await input.fill("Phone in the blue case");
    await page.getByRole("button", { name: "Save the new name" }).click();
    await page.locator("#passkey-list .passkey-name", { hasText: "Phone in the blue case" }).waitFor();
    publish(await screenshot(page, "passkeys"), "passkeys.png");
  });

  it("removes the laptop's passkey once asked twice; the phone's, now the last, cannot be removed", async () => {
    const { page } = member;
    // One click only asks; keeping it changes nothing.
    const confirm = page.locator("#confirm-passkey-removal");
    await items(page).first().getByRole("button", { name: /^Remove/ }).click();
    await confirm.getByRole("button", { name: "Keep it" }).click();
    await confirm.waitFor({ state: "hidden" });
    await listLength(page, 2);
    await items(page).first().getByRole("button", { name: /^Remove/ }).click();
    assert.match(await confirm.locator("#passkey-removal-text").textContent(), /will no longer sign you in/);
    await confirm.getByRole("button", { name: "Remove passkey" }).click();
    await listLength(page, 1);
    assert.deepEqual(await names(page), ["Phone in the blue case"]);
    assert.ok(await items(page).first().getByRole("button", { name: /^Remove/ }).isDisabled());
    // The service refuses it too, whatever the page allows.
    const id = await items(page).first().getAttribute("data-passkey-id");
    const refused = await page.evaluate(async (id) => {
      const r = await fetch(`/api/passkeys/${id}`, { method: "DELETE" });
      return [r.status, (await r.json()).error];
    }, id);
    assert.deepEqual(refused, [409, "This is your only passkey: add another one before removing it"]);

    // The laptop no longer signs in; the page says so rather than signing in.
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await shown(page).getByLabel("E-mail address").fill(MEMBER);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await page.locator("#signin-form .form-error:visible").waitFor();
    assert.ok(await page.locator("#signin-title").isVisible());
  });

  it("lets the administrator see a user's passkeys and remove the last one", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    await page.getByRole("button", { name: `Passkeys of ${MEMBER}` }).click();
    const dialog = page.locator("#user-passkeys");
    await dialog.locator("li", { hasText: "Phone in the blue case" }).waitFor();
    assert.equal(await dialog.locator("li").count(), 1);
    await screenshot(page, "admin-passkeys");
    await dialog.getByRole("button", { name: `Remove Phone in the blue case of ${MEMBER}` }).click();
    await page.locator("#confirm-passkey-removal").getByRole("button", { name: "Remove passkey" }).click();
    await dialog.locator("#user-passkeys-empty:visible").waitFor();
    assert.equal(await dialog.locator("li").count(), 0);
    await dialog.getByRole("button", { name: "Close" }).click();
    // The account is still there, with its id; it just has no passkey left.
    await page.locator(`tr[data-email="${MEMBER}"]`).waitFor();
  });

  it("keeps the administrator's own last passkey, on the page and at the service", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    await page.getByRole("button", { name: `Passkeys of ${ADMIN}` }).click();
    const dialog = page.locator("#user-passkeys");
    await dialog.locator("li").first().waitFor();
    assert.equal(await dialog.locator("li").count(), 1);
    const remove = dialog.getByRole("button", { name: /^Remove / });
    assert.ok(await remove.isDisabled());
    const id = await dialog.locator("li").first().getAttribute("data-passkey-id");
    const uid = await page.locator(`tr[data-email="${ADMIN}"]`).getAttribute("data-user-id");
    const refused = await page.evaluate(async ([uid, id]) => {
      const r = await fetch(`/api/users/${uid}/passkeys/${id}`, { method: "DELETE" });
      return [r.status, (await r.json()).error];
    }, [uid, id]);
    assert.deepEqual(refused, [409, "This is your only passkey: add another one before removing it"]);
    await dialog.getByRole("button", { name: "Close" }).click();
    assert.equal(await page.evaluate(async () => (await (await fetch("/api/passkeys")).json()).length), 1);
  });
});
