// Writes a session file of 100,000 records (about 50 MB: logs and requests of two
// apps), opens it through the file chooser and measures, in the page, the time from
// the file being chosen to the first frame painted with the session shown. The
// baseline is JSON.parse of the same text in the same page. Aim: under 3 s.
import { execSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(join(process.env.VX_WEB, "package.json"));
const { chromium } = require("playwright-core");
const RECORDS = 100_000;
const AIM_MS = 3000;
const tmp = mkdtempSync(join(tmpdir(), "vx-session-bench-"));

function sessionText() {
  const t0 = Date.now() - 3600_000;
  const messages = [];
  const apps = [["c1", "Shop"], ["c2", "Notes"]];
  for (const [c, app] of apps) messages.push({ c, at: t0, m: { t: "hello", app, platform: "android", device: "Emulator", rn: "0.74" } });
  const pad = "x".repeat(480);
  for (let i = 0; messages.length < RECORDS; i++) {
    const [c] = apps[i % 2];
    const at = t0 + i * 30;
    const k = i % 4;
    if (k === 0) messages.push({ c, at, m: { t: "log", level: "info", msg: `line ${i} ${pad}` } });
    else if (k === 1) messages.push({ c, at, m: { t: "net.start", id: String(i), method: "POST", url: `https://api.example.com/items/${i}`, headers: { "content-type": "application/json" }, body: `{"n":${i},"pad":"${pad}"}` } });
    else if (k === 2) messages.push({ c, at, m: { t: "net.end", id: String(i - 1), status: i % 40 === 2 ? 500 : 200, ms: 20 + (i % 90), headers: { "content-type": "application/json" }, body: `{"ok":true,"pad":"${pad}"}` } });
    else messages.push({ c, at, m: { t: "perf", jsFps: 58, jsLag: 3, commits: 2, heapUsed: 50e6 } });
  }
  return JSON.stringify({ format: "vantrix-session", version: 2, saved: Date.now(), messages });
}

const file = join(tmp, "bench.vantrix");
writeFileSync(file, sessionText());
const size = statSync(file).size;

// Notes when a session file is chosen, and keeps the file for the baseline.
function watchChooser() {
  document.addEventListener("change", (e) => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || input.type !== "file" || !input.files?.[0]) return;
    window.__chosen = performance.now();
    window.__file = input.files[0];
  }, true);
}

const host = spawn(process.argv[2], ["--serve"], { env: { ...process.env, APPDATA: join(tmp, "appdata") }, stdio: ["pipe", "pipe", "inherit"] });
const address = await new Promise((resolve) => {
  let out = "";
  host.stdout.on("data", (d) => {
    out += d;
    if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")));
  });
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, chromiumSandbox: process.getuid() !== 0, args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 } });
await context.addInitScript(watchChooser);
const page = await context.newPage();
await page.goto(address);
await page.locator(".side-foot").getByText("Listening on port 9797").waitFor({ timeout: 60000 });
await page.keyboard.press("Control+3");

const painted = page.evaluate(
  () =>
    new Promise((resolve) => {
      const look = () => {
        if (document.querySelector(".session-chip")) requestAnimationFrame(() => resolve(performance.now()));
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }),
);
// The shortcut opens the chooser once the toolbar's Open button is enabled; on a loaded machine
// the chooser may still be slow to appear, so the shortcut is pressed again after a while.
await page.locator('.icon-btn[title^="Open session"]:not([disabled])').waitFor({ timeout: 60000 });
let chooser = null;
for (let tries = 0; !chooser && tries < 6; tries++) {
  const coming = page.waitForEvent("filechooser", { timeout: 15000 }).catch(() => null);
  await page.keyboard.press("Control+o");
  chooser = await coming;
}
if (!chooser) throw new Error("no file chooser appeared after six presses of Ctrl+O, 15 s apart");
await chooser.setFiles(file);
const shownAt = await painted;
const opened = shownAt - (await page.evaluate(() => window.__chosen));
const parse = await page.evaluate(async () => {
  const text = await window.__file.text();
  const t = performance.now();
  JSON.parse(text);
  return performance.now() - t;
});
const requests = await page.locator('.side-item[data-tab="network"] .badge').textContent().catch(() => "?");
const load = execSync("cat /proc/loadavg").toString().split(" ").slice(0, 3).join(" ");
console.log(`session of ${RECORDS} records, ${(size / 1e6).toFixed(1)} MB; the Network tab lists ${requests} requests`);
console.log(`file chosen -> Network tab painted: ${opened.toFixed(0)} ms (${(opened / parse).toFixed(1)}x JSON.parse of the same text, ${parse.toFixed(0)} ms); aim: under ${AIM_MS} ms ${opened < AIM_MS ? "(met)" : "(MISSED)"} (load ${load})`);
await browser.close();
host.stdin.end();
await new Promise((r) => host.on("exit", r));
rmSync(tmp, { recursive: true, force: true });
