// Sign-in links in real pages: the administrator makes one for a user they added, the user
// opens it in another browser, gets a passkey and signs in with it later; a new link recovers
// a lost device without changing the user's id; used and expired links are refused.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, publish, screenshot, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const ADDED = "added@example.test";

const heading = (person) => person.page.locator("main h1:visible");
const shown = (page) => page.locator("[data-view]:visible");

async function assertText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor();
}

async function addUser(corvane, admin, email) {
  const { page } = admin;
  await page.goto(corvane.url + "/admin/");
  await assertText(heading(admin), "Users");
  await shown(page).getByLabel("E-mail address").fill(email);
  await shown(page).getByLabel("Display name").fill("Added User");
  await shown(page).getByRole("button", { name: "Add user" }).click();
  const row = page.locator(`#users tr[data-email="${email}"]`);
  await row.waitFor();
  return Number(await row.getAttribute("data-user-id"));
}

// Opens the user's sign-in link dialog and returns the link it shows.
async function makeLink(admin, email) {
  const { page } = admin;
  await page.getByRole("button", { name: `Sign-in link for ${email}` }).click();
  const dialog = page.locator("#signin-link");
  await dialog.waitFor();
  await dialog.locator(".qr svg path").waitFor();
  assert.match(await dialog.locator("#link-expiry").textContent(), /^Valid until /);
  const url = await dialog.locator("#link-url").inputValue();
  return url;
}

async function closeLink(admin) {
  await admin.page.locator("#signin-link").getByRole("button", { name: "Close" }).click();
}

// Opens a link's page; it names the account before anything is made.
async function openLink(person, url, email) {
  const { page } = person;
  await page.goto(url);
  await assertText(heading(person), "Set up your passkey");
  // The token leaves the address bar before anything else happens.
  assert.equal(new URL(page.url()).hash, "");
  if (email) await page.locator("#link-account:visible", { hasText: email }).waitFor();
}

async function enrolThrough(person, url, email = ADDED) {
  await openLink(person, url, email);
  await shown(person.page).getByRole("button", { name: "Create a passkey" }).click();
}

// A link that cannot be used: the page says why on opening, and offers no button to press.
async function refusedOnOpening(person, url, text) {
  await openLink(person, url);
  await assertText(shown(person.page).locator(".form-error"), text);
  assert.equal(await shown(person.page).getByRole("button", { name: "Create a passkey" }).count(), 0);
}

async function signedInID(person) {
  return person.page.evaluate(async () => {
    const r = await fetch("/api/auth/status");
    return r.ok ? (await r.json()).user.id : null;
  });
}

async function signIn(corvane, person, email) {
  const { page } = person;
  await page.goto(corvane.url + "/");
  await assertText(heading(person), "Sign in");
  await shown(page).getByLabel("E-mail address").fill(email);
  await shown(page).getByRole("button", { name: "Sign in with a passkey" }).click();
  await assertText(heading(person), "You are signed in");
}

describe("sign-in links", () => {
  let corvane, browser, admin, laptop, phone, stranger;
  let addedID, firstLink;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    laptop = await newPerson(browser, { name: "laptop" });
    phone = await newPerson(browser, { name: "phone", jsonHelpers: false });
    stranger = await newPerson(browser, { name: "stranger" });
    people.push(admin, laptop, phone, stranger);
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
  });

  after(async () => {
    const log = corvane?.stderr() ?? "";
    await finishRun({ people, browser, corvane });
    if (firstLink) assert.ok(!log.includes(firstLink.split("#")[1]), "a token reached the log");
  });

  it("enrols a user the administrator added, who then signs in with the new passkey", async () => {
    addedID = await addUser(corvane, admin, ADDED);
    firstLink = await makeLink(admin, ADDED);
    assert.match(firstLink, new RegExp(`^${corvane.url}/enrol#[A-Za-z0-9_-]{43}$`));
    publish(await screenshot(admin.page, "sign-in-link"), "sign-in-link.png");
    await closeLink(admin);

    await enrolThrough(laptop, firstLink);
    await assertText(heading(laptop), "Your passkey is ready");
    await screenshot(laptop.page, "enrolled");
    assert.match(await laptop.page.locator("#done-text").textContent(), /You are signed in/);
    assert.equal(await signedInID(laptop), addedID);
    assert.equal((await laptop.credentials()).length, 1);

    await laptop.page.goto(corvane.url + "/");
    await laptop.page.getByRole("button", { name: "Sign out", exact: true }).click();
    await signIn(corvane, laptop, ADDED);
    assert.equal(await signedInID(laptop), addedID);
  });

  it("refuses the same link a second time", async () => {
    await refusedOnOpening(stranger, firstLink, "already been used");
    assert.equal(await signedInID(stranger), null);
    assert.equal((await stranger.credentials()).length, 0);
  });

  it("recovers a lost device with a new link and keeps the user's id", async () => {
    await admin.page.goto(corvane.url + "/admin/");
    await assertText(heading(admin), "Users");
    const link = await makeLink(admin, ADDED);
    assert.notEqual(link, firstLink);
    await closeLink(admin);

    await enrolThrough(phone, link);
    await assertText(heading(phone), "Your passkey is ready");
    assert.equal(await signedInID(phone), addedID);
  });

  it("asks before a link replaces someone else's sign-in in this browser", async () => {
    await admin.page.goto(corvane.url + "/admin/");
    const link = await makeLink(admin, ADDED);
    await closeLink(admin);
    // The administrator, signed in, opens a link meant for someone else.
    const { page } = admin;
    await openLink(admin, link, ADDED);
    await page.locator("#other-account:visible", { hasText: `signed in as ${ADMIN}` }).waitFor();
    const before = (await admin.credentials()).length;
    await shown(page).getByRole("button", { name: `Create a passkey for ${ADDED}` }).click();
    // The first press only asks: nothing is made, the administrator is still signed in.
    await assertText(shown(page).locator(".form-error"), "Press again");
    assert.equal((await admin.credentials()).length, before);
    assert.equal(await page.evaluate(async () => (await (await fetch("/api/auth/status")).json()).user.email), ADMIN);
    await shown(page).getByRole("button", { name: `Yes, go on as ${ADDED}` }).click();
    await assertText(heading(admin), "Your passkey is ready");
    assert.equal(await signedInID(admin), addedID);
  });

  it("goes on from the phone, which signs in as before", async () => {
    await phone.page.goto(corvane.url + "/");
    await phone.page.getByRole("button", { name: "Sign out", exact: true }).click();
    await signIn(corvane, phone, ADDED);
    assert.equal(await signedInID(phone), addedID);
  });
});

describe("an expired sign-in link", () => {
  let corvane, browser, admin, person;

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN, env: { ENROLMENT_TTL: "1s" } });
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    person = await newPerson(browser, { name: "late" });
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
  });

  after(async () => {
    await finishRun({ people: [admin, person].filter(Boolean), browser, corvane });
  });

  it("is refused with a message that says so", async () => {
    await addUser(corvane, admin, ADDED);
    const link = await makeLink(admin, ADDED);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await refusedOnOpening(person, link, "has expired");
    assert.equal((await person.credentials()).length, 0);
  });
});
