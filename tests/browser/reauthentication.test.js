// Confirming it is you, in real pages: a sign-in whose passkey did not verify the person can
// see its passkeys, but adding, renaming or removing one, and the administrator's sign-in link,
// each ask the passkey again with user verification, then go through, all on one click. An
// authenticator that cannot verify the person is told why nothing changed.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const MEMBER = "member@example.test";
const KEY_ONLY = "key-only@example.test";

const shown = (page) => page.locator("[data-view]:visible");
const items = (page) => page.locator("#passkey-list li");
const names = (page) => page.locator("#passkey-list .passkey-name").allTextContents();

async function listLength(page, n) {
  await page.waitForFunction((n) => document.querySelectorAll("#passkey-list li").length === n, n);
}

// The requests a page makes to `path`, as they happen.
function watch(page, path) {
  const seen = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === path) seen.push(request.method());
  });
  return seen;
}

describe("confirming it is you before a change to your passkeys", () => {
  let corvane, browser, admin, member, keyOnly;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    member = await newPerson(browser, { name: "member" });
    keyOnly = await newPerson(browser, { name: "key only", verifiesUser: false });
    people.push(admin, member, keyOnly);
    await signUp(corvane, admin, ADMIN, "Ada Admin");
    for (const [person, email] of [[member, MEMBER], [keyOnly, KEY_ONLY]]) {
      await signUp(corvane, person, email, "Someone");
      await admin.page.goto(corvane.url + "/admin/");
      await admin.page.getByRole("button", { name: `Approve ${email}` }).click();
      await admin.page.locator("#notice", { hasText: "is approved" }).waitFor();
    }
  });

  after(() => finishRun({ people, browser, corvane }));

  // A sign-in that proves no more than a copied cookie would: its passkey, held for the moment
  // on a device that cannot verify the person, did not. Then the passkey is back on one that
  // can, for the confirmation.
  async function signInUnverified(person, email) {
    const { page } = person;
    await person.authenticatorHolding(await person.credentials(), { verifiesUser: false });
    await page.goto(corvane.url + "/#signin");
    if (await page.locator("#signedin-title").isVisible()) {
      await page.getByRole("button", { name: "Sign out", exact: true }).click();
    }
    await shown(page).getByLabel("E-mail address").fill(email);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await page.locator("#signedin-title:visible").waitFor();
    await person.authenticatorHolding(await person.credentials());
  }

  it("adds a passkey after confirming, on one click", async () => {
    await signInUnverified(member, MEMBER);
    const { page } = member;
    await listLength(page, 1);
    const confirmations = watch(page, "/api/reauthenticate/finish");
    const begins = watch(page, "/api/passkeys/begin");
    // The confirmation answers from the device that holds the passkey; the new one is made on
    // another, which the page reaches once the confirmed begin has been asked for.
    let swapped = false;
    await page.route("**/api/passkeys/begin", async (route) => {
      if (confirmations.length > 0 && !swapped) {
        swapped = true;
        await member.newAuthenticator();
      }
      await route.continue();
    });
    await page.getByRole("button", { name: "Add a passkey" }).click();
    await page.locator("#notice", { hasText: "The new passkey is saved" }).waitFor();
    await listLength(page, 2);
    await page.unroute("**/api/passkeys/begin");
    assert.deepEqual(confirmations, ["POST"]);
    assert.deepEqual(begins, ["POST", "POST"]);
  });

  it("renames and removes a passkey after confirming, each on one click", async () => {
    await signInUnverified(member, MEMBER);
    const { page } = member;
    await listLength(page, 2);
    const confirmations = watch(page, "/api/reauthenticate/finish");
    await items(page).first().getByRole("button", { name: /^Rename/ }).click();
    await page.getByLabel("New name for the passkey").fill("Laptop");
    await page.getByRole("button", { name: "Save the new name" }).click();
    await page.locator("#notice", { hasText: "is now called “Laptop”" }).waitFor();
    assert.deepEqual(confirmations, ["POST"]);

    await signInUnverified(member, MEMBER);
    const again = watch(page, "/api/reauthenticate/finish");
    await listLength(page, 2);
    await items(page).nth(1).getByRole("button", { name: /^Remove/ }).click();
    await page.locator("#confirm-passkey-removal").getByRole("button", { name: "Remove passkey" }).click();
    await listLength(page, 1);
    assert.deepEqual(await names(page), ["Laptop"]);
    assert.deepEqual(again, ["POST"]);
  });

  it("lets the administrator make a sign-in link after confirming, on one click", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    const confirmations = watch(page, "/api/reauthenticate/finish");
    await page.getByRole("button", { name: `Sign-in link for ${MEMBER}` }).click();
    const dialog = page.locator("#signin-link");
    await dialog.waitFor();
    assert.match(await dialog.locator("#link-url").inputValue(), /\/enrol#[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(confirmations, ["POST"]);
    await dialog.getByRole("button", { name: "Close" }).click();
  });

  it("tells a person whose passkey cannot verify them that nothing changed", async () => {
    const { page } = keyOnly;
    await page.goto(corvane.url + "/#signin");
    await shown(page).getByLabel("E-mail address").fill(KEY_ONLY);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await page.locator("#signedin-title:visible").waitFor();
    await listLength(page, 1);
    const [before] = await names(page);
    await items(page).first().getByRole("button", { name: /^Rename/ }).click();
    await page.getByLabel("New name for the passkey").fill("Someone else's");
    await page.getByRole("button", { name: "Save the new name" }).click();
    await page.locator("#passkeys-error:visible", { hasText: "Nothing was changed: this needs you to confirm it is you" }).waitFor();
    const stored = await page.evaluate(async () => (await (await fetch("/api/passkeys")).json()).map((p) => p.name));
    assert.deepEqual(stored, [before]);
  });
});
