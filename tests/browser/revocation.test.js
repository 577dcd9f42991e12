// Ending sessions through the pages: a member signs out everywhere, which also ends the
// session another browser holds, and signs straight back in; the administrator ends a
// member's sessions from the user list while the account stays.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, screenshot, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const MEMBER = "member@example.test";

describe("sign out everywhere and end sessions", () => {
  let corvane, browser, admin, member, elsewhere;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    member = await newPerson(browser, { name: "member" });
    elsewhere = await newPerson(browser, { name: "elsewhere", passkeys: false });
    people.push(admin, member, elsewhere);
  });

  after(() => finishRun({ people, browser, corvane }));

  const heading = (person) => person.page.locator("main h1:visible");
  const shown = (page) => page.locator("[data-view]:visible");
  const assertText = (locator, text) => locator.filter({ hasText: text }).first().waitFor();

  async function signIn(person, email) {
    const { page } = person;
    await shown(page).getByLabel("E-mail address").fill(email);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await assertText(heading(person), "You are signed in");
  }

  // The member's sign-in, carried to another browser as a copied cookie.
  async function shareSession(from, to) {
    const cookies = await from.page.context().cookies();
    await to.page.context().addCookies(cookies.filter((c) => c.name === "auth-session"));
    await to.page.goto(corvane.url + "/");
    await assertText(heading(to), "You are signed in");
  }

  it("signs out everywhere from the status view, and signing in again works at once", async () => {
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
    await signUp(corvane, member, MEMBER, "Mo Member", "Waiting for approval");
    await admin.page.goto(corvane.url + "/admin/");
    await shown(admin.page).getByRole("button", { name: `Approve ${MEMBER}` }).click();
    await assertText(admin.page.locator(`#users tr[data-email="${MEMBER}"] .badge`), "Approved");
    await member.page.getByRole("link", { name: "Back to sign in" }).click();
    await signIn(member, MEMBER);
    await shareSession(member, elsewhere);

    const { page } = member;
    await page.getByRole("button", { name: "Sign out everywhere" }).click();
    const dialog = page.locator("#confirm-signout-all");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await assertText(heading(member), "You are signed in");

    await page.getByRole("button", { name: "Sign out everywhere" }).click();
    await screenshot(page, "sign-out-everywhere");
    await dialog.getByRole("button", { name: "Sign out everywhere" }).click();
    await assertText(heading(member), "Sign in");
    await assertText(page.locator("#notice"), "signed out on every browser");

    await elsewhere.page.reload();
    await assertText(heading(elsewhere), "Sign in");

    // Most likely within the second of the revocation: the page then repeats the sign-in
    // itself, once.
    let finishes = 0;
    page.on("request", (request) => { if (request.url().endsWith("/api/login/finish")) finishes += 1; });
    await signIn(member, MEMBER);
    assert.ok(finishes === 1 || finishes === 2, `${finishes} sign-ins`);
    assert.equal(await page.locator("#me-email").textContent(), MEMBER);
    await page.reload();
    await assertText(heading(member), "You are signed in");
  });

  it("lets the administrator end a member's sessions and keeps the account", async () => {
    await shareSession(member, elsewhere);
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    const row = page.locator(`#users tr[data-email="${MEMBER}"]`);
    await row.waitFor();
    await row.getByRole("button", { name: `End the sessions of ${MEMBER}` }).click();
    const dialog = page.locator("#confirm-end");
    await dialog.waitFor();
    assert.match(await dialog.locator("#confirm-end-text").textContent(), /member@example\.test is signed out/);
    await screenshot(page, "end-sessions");
    await dialog.getByRole("button", { name: "End sessions" }).click();
    await assertText(page.locator("#notice"), `${MEMBER} has been signed out everywhere.`);
    await row.waitFor();

    for (const person of [member, elsewhere]) {
      await person.page.reload();
      await assertText(heading(person), "Sign in");
    }
    await page.reload();
    await page.locator(`#users tr[data-email="${MEMBER}"]`).waitFor();
  });
});
