// Access rules through the pages: a member outside the wiki's group is sent to the forbidden
// page, which names them and the wiki; once the administrator adds the group on the user
// list, the same sign-in gets through within a second.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { finishRun, freePort, launchBrowser, newPerson, screenshot, signUp, startCorvane } from "./harness.js";

const ADMIN = "admin@example.test";
const MEMBER = "member@example.test";

const RULES = [
  "access:",
  "  rules:",
  '    - hosts: ["localhost"]',
  '      paths: ["/wiki/*"]',
  '      allow: {groups: ["team"]}',
  "",
].join("\n");

// What a proxy's forward-auth step does, in a few lines: ask /auth about each request, send
// a 403 to the forbidden page and a 401 to sign-in, answer the application's page on a 200.
async function startGate(corvaneUrl) {
  const server = createServer(async (req, res) => {
    const check = await fetch(corvaneUrl + "/auth", {
      headers: {
        cookie: req.headers.cookie ?? "",
        "X-Forwarded-Host": req.headers.host,
        "X-Forwarded-Uri": req.url,
        "X-Forwarded-Method": req.method,
      },
    });
    if (check.status === 403) {
      res.writeHead(302, { Location: `${corvaneUrl}/forbidden/?host=${encodeURIComponent(req.headers.host)}` });
      return res.end();
    }
    if (check.status !== 200) {
      res.writeHead(302, { Location: `${corvaneUrl}/?rd=${encodeURIComponent(`http://${req.headers.host}${req.url}`)}` });
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>Wiki</title><main><h1>Team wiki</h1>` +
      `<p id="groups">${check.headers.get("X-Auth-User-Groups") ?? ""}</p></main>`);
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://localhost:${port}`, host: `localhost:${port}`, stop: () => new Promise((r) => server.close(r)) };
}

describe("access rules at the gate", () => {
  let corvane, gate, browser, admin, member;
  const people = [];

  before(async () => {
    corvane = await startCorvane({ adminEmail: ADMIN, extraConfig: RULES });
    gate = await startGate(corvane.url);
    browser = await launchBrowser();
    admin = await newPerson(browser, { name: "admin" });
    member = await newPerson(browser, { name: "member" });
    people.push(admin, member);
  });

  after(async () => {
    await gate?.stop();
    await finishRun({ people, browser, corvane });
  });

  const heading = (page) => page.locator("main h1:visible");
  const shown = (page) => page.locator("[data-view]:visible");
  const assertText = (locator, text) => locator.filter({ hasText: text }).first().waitFor();

  it("sends a member outside the group to the forbidden page, and lets them in once added", async () => {
    await signUp(corvane, admin, ADMIN, "Ada Admin", "You are signed in");
    await signUp(corvane, member, MEMBER, "Mo Member", "Waiting for approval");
    await admin.page.goto(corvane.url + "/admin/");
    await shown(admin.page).getByRole("button", { name: `Approve ${MEMBER}` }).click();
    const row = admin.page.locator(`#users tr[data-email="${MEMBER}"]`);
    await assertText(row.locator(".badge"), "Approved");
    await member.page.getByRole("link", { name: "Back to sign in" }).click();
    await shown(member.page).getByLabel("E-mail address").fill(MEMBER);
    await shown(member.page).getByRole("button", { name: "Sign in with a passkey" }).click();
    await assertText(heading(member.page), "You are signed in");

    // Outside the rule the gate lets every signed-in person through.
    await member.page.goto(gate.url + "/elsewhere");
    await assertText(heading(member.page), "Team wiki");

    await member.page.goto(gate.url + "/wiki/start");
    await assertText(heading(member.page), "No access");
    assert.equal(new URL(member.page.url()).pathname, "/forbidden/");
    await assertText(member.page.locator("#forbidden-text"),
      `You are signed in as ${MEMBER} but have no access to ${gate.host}.`);
    await screenshot(member.page, "forbidden");

    await admin.page.reload();
    const groups = row.getByLabel(`Groups of ${MEMBER}`, { exact: true });
    await groups.fill("team");
    await row.getByRole("button", { name: `Save the groups of ${MEMBER}` }).click();
    await row.locator('td[data-groups="team"]').waitFor();
    assert.equal(await groups.inputValue(), "team");

    // The same sign-in, no new ceremony: the gate lets the member through within a second.
    const deadline = Date.now() + 1000;
    for (;;) {
      await member.page.goto(gate.url + "/wiki/start");
      if ((await heading(member.page).textContent()) === "Team wiki") break;
      assert.ok(Date.now() < deadline, "still refused a second after the group was added");
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(await member.page.locator("#groups").textContent(), "team");

    // A bad name is refused on the row, and nothing changes.
    await groups.fill("Team");
    await row.getByRole("button", { name: `Save the groups of ${MEMBER}` }).click();
    await assertText(row.locator(".row-error"), 'Invalid group name "Team"');
    await admin.page.reload();
    await row.locator('td[data-groups="team"]').waitFor();
    assert.equal(await row.getByLabel(`Groups of ${MEMBER}`, { exact: true }).inputValue(), "team");
  });
});
