// Signing in to an app through the provider, in the real pages: a small app on loopback starts
// the flow, the person signs in with a passkey on the sign-in page, allows on the consent page,
// and the app receives the code; prompt=login asks for a new ceremony; an outsider sees the
// refusal and is sent back with access_denied; the consent page on a phone and in dark mode.

import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { finishRun, launchBrowser, newPerson, screenshot, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const CHALLENGE = "4i6uwSCj5OmhXUF1ElZtd_KFotsEShL29aBxPK5d_8U";
const CLIENTS = `
oidc:
  clients:
    - client_id: notes
      name: The Notes App
      public: true
      redirect_uris: ["http://127.0.0.1/cb"]
      scopes: [openid, email, profile, groups, offline_access]
      consent: once
    - client_id: staff
      name: Staff Board
      public: true
      redirect_uris: ["http://127.0.0.1/cb"]
      allow: {groups: [staff]}
`;

// The app: /start?client=...&prompt=... sends the browser to the provider; /cb keeps what came.
async function startApp(provider) {
  const received = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === "/start") {
      const { port } = server.address();
      const query = new URLSearchParams({
        client_id: url.searchParams.get("client") ?? "notes",
        redirect_uri: `http://127.0.0.1:${port}/cb`,
        response_type: "code",
        scope: url.searchParams.get("scope") ?? "openid email profile",
        state: `state-${received.length}`,
        code_challenge: CHALLENGE,
        code_challenge_method: "S256",
      });
      if (url.searchParams.has("prompt")) query.set("prompt", url.searchParams.get("prompt"));
      response.writeHead(302, { Location: `${provider}/oidc/authorize?${query}` });
      response.end();
      return;
    }
    if (url.pathname === "/cb") received.push(Object.fromEntries(url.searchParams));
    response.writeHead(200, { "Content-Type": "text/plain" });
    response.end("back in the app");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    start: (query = "") => `http://127.0.0.1:${server.address().port}/start?${query}`,
    received,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe("signing in through an app", () => {
  let browser, corvane, app;
  const people = [];

  before(async () => {
    browser = await launchBrowser();
    corvane = await startCorvane({ adminEmail: ADMIN, requireApproval: false, extraConfig: CLIENTS });
    app = await startApp(corvane.url);
  });

  after(async () => {
    await app?.stop();
    await finishRun({ people, browser, corvane });
  });

  async function person(name, options = {}) {
    const made = await newPerson(browser, { name, ...options });
    people.push(made);
    return made;
  }

  async function signInOnThePage(page, email) {
    await page.locator("#signin-form:visible").waitFor();
    await page.locator("#signin-email").fill(email);
    await page.getByRole("button", { name: "Sign in with a passkey" }).click();
  }

  async function arrivedInApp(page, count) {
    await page.waitForURL(/127\.0\.0\.1:\d+\/cb\?/);
    assert.equal(app.received.length, count);
    return app.received.at(-1);
  }

  it("signs in with a passkey, asks consent once, and hands the app a code", async () => {
    const ada = await person("ada");
    const { page } = ada;
    await signUp(corvane, ada, "ada@example.test", "Ada");
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.locator("#signin-form:visible").waitFor();

    await page.goto(app.start());
    await signInOnThePage(page, "ada@example.test");
    await page.getByRole("heading", { name: "Sign in to The Notes App?" }).waitFor();
    const said = await page.locator("#scopes").innerText();
    assert.match(said, /your e-mail address/);
    assert.match(said, /your name/);
    await screenshot(page, "oidc-consent");
    await page.getByRole("button", { name: "Allow" }).click();
    const back = await arrivedInApp(page, 1);
    assert.match(back.code, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(back.state, "state-0");
    assert.equal(back.iss, corvane.url);

    // Consent is remembered; prompt=login still asks for the passkey once more.
    await page.goto(app.start("prompt=login"));
    await page.locator("#notice:visible").filter({ hasText: "sign in again" }).waitFor();
    await signInOnThePage(page, "ada@example.test");
    const again = await arrivedInApp(page, 2);
    assert.ok(again.code && again.code !== back.code);
    assert.equal(again.state, "state-1");
  });

  it("shows an outsider the refusal, whose way back tells the app access_denied", async () => {
    const bo = await person("bo");
    const { page } = bo;
    await signUp(corvane, bo, "bo@example.test", "Bo");
    await page.goto(app.start("client=staff"));
    await page.getByRole("heading", { name: "No access" }).waitFor();
    assert.match(await page.locator("main").innerText(), /bo@example\.test.*Staff Board/s);
    await screenshot(page, "oidc-forbidden");
    await page.getByRole("link", { name: "Back to Staff Board" }).click();
    const back = await arrivedInApp(page, app.received.length);
    assert.equal(back.error, "access_denied");
    assert.equal(back.iss, corvane.url);
    assert.equal(back.code, undefined);
  });

  it("fits the consent page on a phone in dark mode", async () => {
    const cy = await person("cy", { viewport: { width: 390, height: 844 }, colorScheme: "dark" });
    const { page } = cy;
    await signUp(corvane, cy, "cy@example.test", "Cy");
    await page.goto(app.start("scope=openid email groups offline_access"));
    await page.getByRole("heading", { name: "Sign in to The Notes App?" }).waitFor();
    assert.match(await page.locator("#scopes").innerText(), /stay signed in/);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `the page is ${width}px wide`);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const [r, g, b] = background.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 200, `a dark background, not ${background}`);
    await screenshot(page, "oidc-consent-phone-dark");
    await page.getByRole("button", { name: "Deny" }).click();
    const back = await arrivedInApp(page, app.received.length);
    assert.equal(back.error, "access_denied");
  });
});
