// The updater end to end: the page in Chromium, vantrix-host --serve with its updater
// aimed at the fake download site (TLS, signed with the test key), and the release-notes
// service answered by the browser context.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium, chromiumOptions, startHost } from "./support.mjs";

const FAKES = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes");
const SERVICE = "https://api.vantrix.invalid/v1/whatsnew";
const OLD = "old program\n";
const tmp = mkdtempSync(join(tmpdir(), "vx-updates-"));
let site, sitePort, browser;
let runs = 0;

// The fake site's file for a size, byte for byte (see update_site.payload_of).
function payloadOf(size) {
  const block = Buffer.concat(Array(4096).fill(createHash("sha256").update("vantrix test update").digest()));
  return Buffer.concat(Array(Math.ceil(size / block.length) + 1).fill(block)).subarray(0, size);
}

function publish(args) {
  const body = JSON.stringify(args);
  return new Promise((resolve, reject) => {
    const req = request({ host: "localhost", port: sitePort, path: "/_control", method: "PUT",
      ca: readFileSync(join(tmp, "localhost.crt")), headers: { "content-length": Buffer.byteLength(body) } }, (res) => {
      res.resume();
      res.on("end", () => (res.statusCode === 204 ? resolve() : reject(new Error(`control answered ${res.statusCode}`))));
    });
    req.on("error", reject);
    req.end(body);
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One host and one browser context; `storage` is laid into local storage before the first load only.
async function openPage({ storage = {}, releases = [] } = {}) {
  const dir = join(tmp, `run${++runs}`);
  mkdirSync(dir);
  const program = join(dir, "vantrix");
  writeFileSync(program, OLD, { mode: 0o755 });
  const regLog = join(dir, "reg.log");
  const { child, address } = startHost(join(dir, "appdata"), {
    args: ["--update-endpoint", `https://localhost:${sitePort}/downloads/updates/linux/latest.json`, "--install-path", program],
    env: { SSL_CERT_FILE: join(tmp, "localhost.crt"), PATH: FAKES + delimiter + process.env.PATH, VX_REG_LOG: regLog },
  });
  child.stdin.on("error", () => {}); // the host may have ended by itself
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const context = await browser.newContext();
  const asked = [];
  await context.route(`${SERVICE}**`, (route) => {
    asked.push(route.request().url());
    route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ releases }) });
  });
  await context.addInitScript((seed) => {
    if (sessionStorage.getItem("vx-test-seeded")) return;
    sessionStorage.setItem("vx-test-seeded", "1");
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
  }, storage);
  const page = await context.newPage();
  await page.goto(await address);
  const close = async () => {
    await context.close();
    child.stdin.end();
    await exited;
  };
  return { page, exited, program, regLog, asked, close, stored: (k) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), k) };
}

const dialog = (page) => page.getByText("A new version of Vantrix is available");
const button = (page, name) => page.getByRole("button", { name, exact: true });

before(async () => {
  site = spawn("/usr/bin/python3", [join(FAKES, "update_site.py"), tmp], { stdio: ["pipe", "pipe", "inherit"] });
  sitePort = await new Promise((resolve, reject) => {
    site.stdout.once("data", (d) => resolve(Number(String(d).trim())));
    site.on("exit", (code) => reject(new Error(`the fake site ended with ${code}`)));
  });
  browser = await chromium.launch(chromiumOptions());
});

after(async () => {
  await browser?.close();
  site?.stdin.end();
  rmSync(tmp, { recursive: true, force: true });
});

test("an automatic check offers a newer version with its notes; later, the chip and skip", async () => {
  await publish({ version: "0.11.0", payload: { size: 1000 }, notes: "## Faster\n- **bold** word\n- see [docs](https://x.test/d)" });
  const run = await openPage();
  try {
    const { page } = run;
    await dialog(page).waitFor({ timeout: 30000 });
    await page.getByText("Vantrix 0.11.0 is ready. You have 0.10.1.").waitFor();
    const notes = page.locator(".update-notes");
    assert.equal(await notes.locator(".md-h1").textContent(), "Faster");
    assert.deepEqual(await notes.locator("li").allTextContents(), ["bold word", "see docs"]);
    assert.equal(await notes.locator("li strong").textContent(), "bold");
    assert.equal(await notes.locator("a").count(), 0);
    await page.keyboard.press("Escape"); // the offer has no way out but its buttons
    assert.equal(await dialog(page).isVisible(), true);
    await button(page, "Later").click();
    await dialog(page).waitFor({ state: "hidden" });
    await button(page, "Update to 0.11.0").click();
    await button(page, "Skip this version").click();
    await dialog(page).waitFor({ state: "hidden" });
    assert.equal((await run.stored("vantrix.updates")).skipped, "0.11.0");
    // The next automatic check finds the skipped version: no dialog, but the chip.
    await page.evaluate(() => {
      const u = JSON.parse(localStorage.getItem("vantrix.updates"));
      localStorage.setItem("vantrix.updates", JSON.stringify({ ...u, lastCheck: 0 }));
    });
    await page.reload();
    await button(page, "Update to 0.11.0").waitFor({ timeout: 30000 });
    assert.equal(await dialog(page).isVisible(), false);
    // The Updates section lists it; its manual check shows the skipped version.
    await page.keyboard.press("Control+,");
    await page.locator('.settings-nav [data-section="updates"]').click();
    await page.getByText("Version 0.11.0 is available").waitFor();
    await button(page, "Update…").click();
    await dialog(page).waitFor();
    await button(page, "Later").click();
    await publish({ version: "0.9.9", payload: { size: 10 } });
    await page.keyboard.press("Escape");
    await page.reload();
    await page.keyboard.press("Control+,");
    await page.locator('.settings-nav [data-section="updates"]').click();
    await button(page, "Check now").click();
    await page.getByText("You have the latest version").waitFor({ timeout: 30000 });
  } finally {
    await run.close();
  }
});

test("after a version change what's new shows once, from stored or fetched notes", async () => {
  await publish({ version: "0.9.9", payload: { size: 10 } });
  const cases = [
    { notes: { version: "0.10.1", notes: "- stored note" }, expect: "stored note", asks: 0 },
    { notes: { version: "0.9.3", notes: "- old note" }, expect: "fetched note", asks: 1 },
  ];
  for (const c of cases) {
    const run = await openPage({
      storage: { "vantrix.updates": { seenVersion: "0.9.9" }, "vantrix.updates.notes": c.notes },
      releases: [{ version: "v0.10.1", body: "- fetched note" }],
    });
    try {
      const { page } = run;
      await page.getByText("What's new in Vantrix 0.10.1").waitFor({ timeout: 30000 });
      await page.locator(".md li", { hasText: c.expect }).waitFor();
      assert.equal(run.asked.length, c.asks);
      if (c.asks) assert.equal(run.asked[0], `${SERVICE}?platform=linux&locale=en&current=0.10.1&limit=1`);
      await button(page, "Continue").click();
      await page.getByText("What's new in Vantrix").waitFor({ state: "hidden" });
      // 0.9.9 on the site is older than 0.10.1: the check succeeds and offers nothing.
      await page.waitForFunction(() => JSON.parse(localStorage.getItem("vantrix.updates")).lastCheck > 0, null, { timeout: 30000 });
      assert.equal(await page.getByText("Update to").count(), 0);
      await page.reload();
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.getByText("What's new in Vantrix").count(), 0);
    } finally {
      await run.close();
    }
  }
});

test("a failed manual check shows its text in the Updates section; an automatic one stays silent", async () => {
  await publish({ version: "0.11.0", payload: { size: 100 }, url: "http://localhost:1/files/update.bin" });
  const run = await openPage();
  try {
    const { page } = run;
    await page.keyboard.press("Control+,");
    await page.locator('.settings-nav [data-section="updates"]').click();
    await page.getByText("Not checked yet").waitFor({ timeout: 30000 });
    await button(page, "Check now").click();
    const status = page.locator(".updates-status");
    await status.getByText("The update's download address is not https").waitFor({ timeout: 30000 });
    assert.match(await status.getAttribute("class"), /red/);
  } finally {
    await run.close();
  }
});

test("a failed install of unknown size shows its error and gives the buttons back", async () => {
  await publish({ version: "0.11.0", payload: { size: 400000 }, length: false, step: 65536, delay: 0.4, corrupt: true });
  const run = await openPage();
  try {
    const { page } = run;
    await dialog(page).waitFor({ timeout: 30000 });
    await button(page, "Install and restart").click();
    await page.getByText("Downloading…").waitFor();
    assert.equal(await button(page, "Installing…").isDisabled(), true);
    assert.equal(await button(page, "Later").isDisabled(), true);
    await page.getByText("The download does not match the update's signed hash").waitFor({ timeout: 30000 });
    assert.equal(await button(page, "Install and restart").isEnabled(), true);
    assert.equal(await button(page, "Skip this version").isEnabled(), true);
    assert.equal(readFileSync(run.program, "utf8"), OLD);
  } finally {
    await run.close();
  }
});

test("install and restart shows the progress, installs and ends the host with 75 through the exit path", async () => {
  const proxyPort = await freePort();
  await publish({ version: "0.11.0", payload: { size: 600000 }, step: 65536, delay: 0.3 });
  const run = await openPage({ storage: { "vantrix.proxy": { enabled: true, port: proxyPort, system: true } } });
  const { page } = run;
  await dialog(page).waitFor({ timeout: 30000 });
  await button(page, "Install and restart").click();
  await page.getByText(/KB \/ 585\.9 KB$/).waitFor({ timeout: 30000 });
  assert.equal(await run.exited, 75);
  assert.deepEqual(readFileSync(run.program), payloadOf(600000));
  const reg = readFileSync(run.regLog, "utf8").trim().split("\n");
  assert.equal(reg.at(-1), "add|HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings|/v|ProxyEnable|/t|REG_DWORD|/d|0|/f");
  assert.ok(reg.some((l) => l.includes(`127.0.0.1:${proxyPort}`)), reg.join("\n"));
  await run.close();
});

test("with automatic install a found version is installed without asking", async () => {
  await publish({ version: "0.11.0", payload: { size: 2000 } });
  const run = await openPage({ storage: { "vantrix.updates": { autoInstall: true } } });
  assert.equal(await run.exited, 75);
  assert.deepEqual(readFileSync(run.program), payloadOf(2000));
  await run.close();
});
