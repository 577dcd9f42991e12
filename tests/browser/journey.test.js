// The people's journey through the real pages, in one browser each: the administrator signs
// up, a newcomer waits, is approved, signs in, follows a return address, signs out, and is
// finally deleted. Nothing here calls the API directly; every step is clicks and typing.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, publish, resetArtifacts, screenshot, startApp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const NEWCOMER = "newcomer@example.test";

describe("sign-up, approval, sign-in and administration", () => {
  let corvane, app, browser, admin, newcomer;
  const people = [];

  before(async () => {
    resetArtifacts();
    corvane = await startCorvane({ adminEmail: ADMIN, defaultEmail: ADMIN });
    app = await startApp();
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    // The newcomer's browser lacks the JSON converters, so the pages' own base64url code runs.
    newcomer = await newPerson(browser, { name: "newcomer", jsonHelpers: false });
    people.push(admin, newcomer);
  });

  after(async () => {
    await app?.stop();
    await finishRun({ people, browser, corvane });
  });

  const heading = (person) => person.page.locator("main h1:visible");
  // Hidden views keep their fields in the page; only the visible one is meant.
  const shown = (page) => page.locator("[data-view]:visible");

  async function signIn(person, email) {
    const { page } = person;
    await shown(page).getByLabel("E-mail address").fill(email);
    await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
  }

  async function signOut(person) {
    await person.page.goto(corvane.url + "/");
    await person.page.getByRole("button", { name: "Sign out", exact: true }).click();
    await assertText(heading(person), "Sign in");
  }

  async function assertText(locator, text) {
    await locator.filter({ hasText: text }).first().waitFor();
  }

  it("offers the configured address on the sign-in page", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/");
    await assertText(heading(admin), "Sign in");
    assert.equal(await page.locator("#signin-email").inputValue(), ADMIN);
    publish(await screenshot(page, "sign-in"), "sign-in.png");
  });

  it("signs the administrator up and in at once", async () => {
    const { page } = admin;
    await page.getByRole("link", { name: "Create an account" }).click();
    await assertText(heading(admin), "Create an account");
    assert.equal(await page.locator("#signup-email").inputValue(), ADMIN);
    await shown(page).getByLabel("Display name").fill("Ada Admin");
    await screenshot(page, "sign-up");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(admin), "You are signed in");
    assert.equal(await page.locator("#me-email").textContent(), ADMIN);
    assert.equal(await page.locator("#me-name").textContent(), "Ada Admin");
    assert.equal(await page.locator("#me-role").textContent(), "Administrator");
    assert.ok(await page.getByRole("link", { name: "Manage users" }).isVisible());
    assert.equal((await admin.credentials()).length, 1);
    await screenshot(page, "signed-in-admin");
  });

  it("tells a newcomer, next to the field, that an address is taken", async () => {
    const { page } = newcomer;
    await page.goto(corvane.url + "/#signup");
    assert.equal(await page.evaluate(() => typeof PublicKeyCredential.parseCreationOptionsFromJSON), "undefined");
    await shown(page).getByLabel("E-mail address").fill(ADMIN);
    await shown(page).getByLabel("Display name").fill("Newcomer");
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(page.locator("#signup-email-error"), "already exists");
    assert.equal(await page.locator("#signup-email").getAttribute("aria-invalid"), "true");
    await screenshot(page, "sign-up-error");
  });

  it("keeps a newcomer waiting for approval after signing up", async () => {
    const { page } = newcomer;
    await shown(page).getByLabel("E-mail address").fill(NEWCOMER);
    await shown(page).getByRole("button", { name: "Create a passkey" }).click();
    await assertText(heading(newcomer), "Waiting for approval");
    assert.match(await page.locator("#waiting-text").textContent(), new RegExp(NEWCOMER));
    assert.equal((await newcomer.credentials()).length, 1);
    await screenshot(page, "waiting");

    await page.getByRole("link", { name: "Back to sign in" }).click();
    await signIn(newcomer, NEWCOMER);
    await assertText(heading(newcomer), "Waiting for approval");
    await page.getByRole("link", { name: "Back to sign in" }).click();
    await assertText(heading(newcomer), "Sign in");
  });

  it("lists users newest first for the administrator, who adds, approves and refuses duplicates", async () => {
    const { page } = admin;
    await page.getByRole("link", { name: "Manage users" }).click();
    await assertText(heading(admin), "Users");
    const rows = page.locator("#users tbody tr");
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.email)), [NEWCOMER, ADMIN]);
    assert.equal(await rows.nth(0).locator(".badge").textContent(), "Waiting");
    assert.equal(await rows.nth(1).locator(".badge").textContent(), "Approved");

    await shown(page).getByLabel("E-mail address").fill("carol@example.test");
    await shown(page).getByLabel("Display name").fill("Carol");
    await shown(page).getByLabel("Approved").uncheck();
    await shown(page).getByRole("button", { name: "Add user" }).click();
    await assertText(rows.nth(0), "carol@example.test");
    assert.equal(await rows.nth(0).locator(".badge").textContent(), "Waiting");
    assert.equal(await rows.count(), 3);
    await page.locator("#main").focus();
    publish(await screenshot(page, "admin"), "admin.png");

    await shown(page).getByLabel("E-mail address").fill(NEWCOMER);
    await shown(page).getByLabel("Display name").fill("Again");
    await shown(page).getByRole("button", { name: "Add user" }).click();
    await assertText(page.locator("#create-email-error"), "already exists");

    await shown(page).getByRole("button", { name: `Approve ${NEWCOMER}` }).click();
    await assertText(page.locator(`#users tr[data-email="${NEWCOMER}"] .badge`), "Approved");
  });

  it("signs the approved newcomer in and shows who they are, without the admin page", async () => {
    const { page } = newcomer;
    await page.goto(corvane.url + "/");
    await signIn(newcomer, NEWCOMER);
    await assertText(heading(newcomer), "You are signed in");
    assert.equal(await page.locator("#me-email").textContent(), NEWCOMER);
    assert.equal(await page.locator("#me-name").textContent(), "Newcomer");
    assert.equal(await page.locator("#me-role").textContent(), "Member");
    assert.equal(await page.getByRole("link", { name: "Manage users" }).isVisible(), false);
    await screenshot(page, "signed-in-member");

    await page.goto(corvane.url + "/admin/");
    await assertText(heading(newcomer), "Administrators only");
    assert.equal(await page.locator("#users").isVisible(), false);
    await screenshot(page, "admin-refused");
  });

  it("signs out, and stays signed out after a reload", async () => {
    const { page } = newcomer;
    await signOut(newcomer);
    await page.reload();
    await assertText(heading(newcomer), "Sign in");
  });

  it("returns to the address the proxy passed, query and all", async () => {
    const { page } = newcomer;
    // Written out unencoded, the way the proxy examples pass it.
    const target = `${app.url}/reports/2026?year=2026&sort=desc`;
    await page.goto(`${corvane.url}/?rd=${target}`);
    await signIn(newcomer, NEWCOMER);
    await page.waitForURL(target);
    assert.equal(await page.locator("#path").textContent(), target);
    await signOut(newcomer);
  });

  it("refuses a return address on another site and stays here", async () => {
    const { page } = newcomer;
    await page.goto(`${corvane.url}/?rd=https://elsewhere.example/collect`);
    await assertText(page.locator("#rd-refused"), "https://elsewhere.example/collect");
    await signIn(newcomer, NEWCOMER);
    await assertText(heading(newcomer), "You are signed in");
    assert.equal(new URL(page.url()).origin, corvane.url);
    assert.equal(await page.locator("#continue").isVisible(), false);
    await screenshot(page, "return-address-refused");
  });

  it("offers no delete for the administrator's own account, and does for everyone else", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    const own = page.locator(`#users tr[data-email="${ADMIN}"]`);
    await own.getByRole("button", { name: `End the sessions of ${ADMIN}` }).waitFor();
    assert.equal(await own.getByRole("button", { name: /^Delete/ }).count(), 0);
    assert.equal(await shown(page).getByRole("button", { name: `Delete ${ADMIN}` }).count(), 0);
    const other = page.locator(`#users tr[data-email="${NEWCOMER}"]`);
    assert.ok(await other.getByRole("button", { name: `Delete ${NEWCOMER}` }).isVisible());
  });

  it("deletes a user only after the administrator confirms", async () => {
    const { page } = admin;
    await page.goto(corvane.url + "/admin/");
    const row = page.locator(`#users tr[data-email="${NEWCOMER}"]`);
    await row.waitFor();
    await shown(page).getByRole("button", { name: `Delete ${NEWCOMER}` }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await screenshot(page, "delete-confirmation");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await row.count(), 1);

    await shown(page).getByRole("button", { name: `Delete ${NEWCOMER}` }).click();
    await dialog.getByRole("button", { name: "Delete user" }).click();
    await row.waitFor({ state: "detached" });
    assert.deepEqual(await page.locator("#users tbody tr").evaluateAll((trs) => trs.map((tr) => tr.dataset.email)),
      ["carol@example.test", ADMIN]);
  });

  it("signs the deleted user out, and their address no longer signs in", async () => {
    const { page } = newcomer;
    await page.goto(corvane.url + "/");
    await assertText(heading(newcomer), "Sign in");
    await signIn(newcomer, NEWCOMER);
    await assertText(page.locator("#signin-email-error"), "No account uses this e-mail address");
  });

  it("tells a browser without passkeys that it cannot sign in", async () => {
    const person = await newPerson(browser, { name: "no passkeys", passkeys: false, colorScheme: "dark" });
    people.push(person);
    await person.page.goto(corvane.url + "/");
    await assertText(person.page.locator("#no-passkeys"), "does not support passkeys");
    assert.equal(await person.page.getByRole("button", { name: "Sign in with a passkey" }).isDisabled(), true);
    await screenshot(person.page, "no-passkeys");
  });

  it("lays the admin page out for a phone", async () => {
    const { page } = admin;
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(corvane.url + "/admin/");
    const first = page.locator("#users tbody tr").first();
    await first.waitFor();
    // Narrow screens fold the header row away, so every cell carries its own label.
    assert.equal(await first.locator("td").first().evaluate((td) => getComputedStyle(td, "::before").content),
      '"E-mail"');
    await screenshot(page, "admin-phone");
  });

  it("left an audit line for each step, saying who did what to whom from where", async () => {
    const lines = corvane.stderr().split("\n").filter((l) => l.includes('"audit":true')).map((l) => JSON.parse(l));
    const steps = lines.map((l) => [l.event, l.outcome, l.reason, l.actor_email, l.subject_email].join(" "));
    assert.deepEqual(steps, [
      `sign_up success  ${ADMIN} ${ADMIN}`,
      `sign_up pending  ${NEWCOMER} ${NEWCOMER}`,
      `sign_in refused not_approved  ${NEWCOMER}`,
      `create_user success  ${ADMIN} carol@example.test`,
      `approve success  ${ADMIN} ${NEWCOMER}`,
      `sign_in success  ${NEWCOMER} ${NEWCOMER}`,
      `sign_in success  ${NEWCOMER} ${NEWCOMER}`,
      `sign_in success  ${NEWCOMER} ${NEWCOMER}`,
      `delete_user success  ${ADMIN} ${NEWCOMER}`,
      `sign_in refused unknown_user  ${NEWCOMER}`,
    ]);
    // The browser's own address, as the connection shows it.
    for (const l of lines) assert.match(l.address, /^(127\.0\.0\.1|::1)$/);
  });
});
