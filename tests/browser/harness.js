// Starts the real corvane binary with the repository's web/ and drives Debian's chromium at it,
// one browser context per person, each with its own CDP virtual authenticator.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, "../..");
export const ARTIFACTS = path.join(here, "artifacts");
export const BINARY = process.env.CORVANE_BIN ?? path.join(REPO, "build", "test", "src", "corvane");
const LAUNCHER = path.join(REPO, "tests", "support", "launcher.py");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One corvane process in a fresh working directory holding config.yaml and a link to web/,
// started by the tests' own launcher (tests/support/launcher.py), which picks the port, sets
// the secret, waits for /health and, once its input closes, stops the process and removes the
// directory. `extraConfig`: YAML appended to the file as it is, such as an access section.
// `linkWeb: false` leaves the link out, for a run that names the front end with WEB_ROOT.
// `port` and `origins` are for replicas that must accept each other's ceremonies.
export async function startCorvane({ adminEmail, defaultEmail = "", requireApproval = true, cookieDomain = "", residentKey = "", env = {}, extraConfig = "", linkWeb = true, port: fixedPort, origins, displayName = "Corvane browser test" }) {
  const port = fixedPort ?? await freePort();
  const origin = `http://localhost:${port}`;
  const config = {
    webauthn: {
      rp_display_name: displayName,
      rp_id: "localhost",
      rp_origins: origins ?? [origin],
      resident_key: residentKey,
    },
    auth: {
      require_approval: requireApproval,
      admin_email: adminEmail,
      default_email: defaultEmail,
      cookie_domain: cookieDomain,
    },
  };
  const request = { config, extra_config: extraConfig, env, port, link_web: linkWeb };
  const proc = spawn("/usr/bin/python3", [LAUNCHER, "launch", JSON.stringify(request)],
    { env: { ...process.env, CORVANE_BIN: BINARY }, stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  const started = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]));
    });
    proc.once("exit", (code) => reject(new Error(`the launcher exited with ${code}`)));
  });
  if (started.error) {
    await exited;
    throw new Error(started.error);
  }
  const stderrPath = path.join(started.dir, "stderr.log");
  return {
    url: origin,
    dir: started.dir,
    secret: started.secret,
    stderr: () => (existsSync(stderrPath) ? readFileSync(stderrPath, "utf8") : ""),
    async stop() {
      if (proc.exitCode === null) proc.stdin.end();
      await exited;
    },
  };
}

// A throwaway PostgreSQL with one database (tests/blackbox/throwaway_postgres.py serves it), or null
// when PostgreSQL 15 is not installed outside CI. Stopped and removed when its input closes.
export async function startPostgres(database) {
  if (!existsSync("/usr/lib/postgresql/15/bin/initdb")) {
    if (process.env.CI) throw new Error("PostgreSQL 15 is not installed; scripts/install-deps --test installs it");
    return null;
  }
  const proc = spawn("/usr/bin/python3", [path.join(REPO, "tests", "blackbox", "throwaway_postgres.py"), database],
    { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
    proc.once("exit", (code) => reject(new Error(`the PostgreSQL helper exited with ${code}`)));
  });
  return {
    url,
    async stop() {
      if (proc.exitCode === null) proc.stdin.end();
      await exited;
    },
  };
}

// A stand-in for an application behind the proxy: any path answers a small page that shows
// the address it was reached at.
export async function startApp() {
  const server = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>Protected app</title><h1>Protected app</h1><p id="path"></p>` +
      `<script>document.getElementById("path").textContent = location.href</script>`);
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://localhost:${port}`, stop: () => new Promise((r) => server.close(r)) };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const candidate of ["/usr/bin/chromium", "/usr/bin/chromium-browser"]) {
    if (existsSync(candidate)) return candidate;
  }
  throw new Error("chromium not found: install Debian's chromium package or set CHROMIUM");
}

export async function launchBrowser() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The JSON converters of newer browsers, taken away so the pages' own fallback does the work.
const WITHOUT_JSON_HELPERS = `
  delete PublicKeyCredential.parseCreationOptionsFromJSON;
  delete PublicKeyCredential.parseRequestOptionsFromJSON;
  delete PublicKeyCredential.prototype.toJSON;
`;

// A person: a browser context with one page and, unless `passkeys` is false, one virtual
// platform authenticator that holds discoverable credentials and verifies the user (unless
// `verifiesUser` is false: one that cannot, such as a security key without a PIN).
export async function newPerson(browser, { name, passkeys = true, jsonHelpers = true, viewport, colorScheme = "light", verifiesUser = true } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 1100, height: 760 },
    deviceScaleFactor: 1,
    colorScheme,
  });
  context.setDefaultTimeout(15_000);
  const errors = [];
  if (!passkeys) await context.addInitScript("delete window.PublicKeyCredential;");
  if (!jsonHelpers) await context.addInitScript(WITHOUT_JSON_HELPERS);
  const page = await context.newPage();
  page.on("pageerror", (error) => errors.push(error.message));
  let cdp = null;
  let authenticatorId = null;
  const addAuthenticator = async (verifies = verifiesUser) => {
    ({ authenticatorId } = await cdp.send("WebAuthn.addVirtualAuthenticator", {
      options: {
        protocol: "ctap2",
        transport: "internal",
        hasResidentKey: true,
        hasUserVerification: verifies,
        isUserVerified: verifies,
      },
    }));
  };
  if (passkeys) {
    cdp = await context.newCDPSession(page);
    await cdp.send("WebAuthn.enable");
    await addAuthenticator();
  }
  return {
    name,
    page,
    errors,
    async credentials() {
      return (await cdp.send("WebAuthn.getCredentials", { authenticatorId })).credentials;
    },
    // Swaps the authenticator for an empty one, as when the person picks up another device
    // (one that cannot verify the person with `verifiesUser: false`); resolves to what the old
    // one held, which `authenticatorHolding` can bring back.
    async newAuthenticator({ verifiesUser: verifies = verifiesUser } = {}) {
      const held = (await cdp.send("WebAuthn.getCredentials", { authenticatorId })).credentials;
      await cdp.send("WebAuthn.removeVirtualAuthenticator", { authenticatorId });
      await addAuthenticator(verifies);
      return held;
    },
    async authenticatorHolding(credentials, options = {}) {
      const held = await this.newAuthenticator(options);
      for (const credential of credentials) {
        await cdp.send("WebAuthn.addCredential", { authenticatorId, credential });
      }
      return held;
    },
    close: () => context.close(),
  };
}

let shotCount = 0;

export function resetArtifacts() {
  rmSync(ARTIFACTS, { recursive: true, force: true });
  shotCount = 0;
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${String(++shotCount).padStart(2, "0")}-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// With UPDATE_DOCS=1 the run refreshes the pictures the README shows.
export function publish(file, name) {
  if (process.env.UPDATE_DOCS === "1") copyFileSync(file, path.join(REPO, "docs", name));
}

// The end of a suite: every person's browser context and the browser closed, the service
// stopped, and neither a script error in any page nor a sanitizer report in the service's log.
export async function finishRun({ people, browser, corvane }) {
  for (const person of people) await person.close();
  await browser?.close();
  const log = corvane?.stderr() ?? "";
  await corvane?.stop();
  for (const person of people) assert.deepEqual(person.errors, [], `script errors in ${person.name}'s browser`);
  assert.doesNotMatch(log, /AddressSanitizer|runtime error:|LeakSanitizer/);
}

// A new account made the way a person makes one: the sign-up form, then the page it lands on —
// the heading `landing` when given, else whichever of signed in or waiting for approval comes.
export async function signUp(corvane, person, email, name, landing = "") {
  const { page } = person;
  const shown = page.locator("[data-view]:visible");
  await page.goto(corvane.url + "/#signup");
  await shown.getByLabel("E-mail address").fill(email);
  await shown.getByLabel("Display name").fill(name);
  await shown.getByRole("button", { name: "Create a passkey" }).click();
  if (landing) {
    await page.locator("main h1:visible").filter({ hasText: landing }).first().waitFor();
  } else {
    await page.locator("#signedin-title:visible, #waiting-title:visible").waitFor();
  }
}
