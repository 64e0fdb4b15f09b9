// The Performance tab against the real core: perf records from a fake app, and
// the core's Android sampler reading tests/fakes/adb.exe (found through ANDROID_HOME).
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { answerService, chromium, chromiumOptions, FakeApp, startHost } from "./support.mjs";

const FAKE_ADB = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "adb.exe");
const tmp = mkdtempSync(join(tmpdir(), "vx-perf-"));
const fixtures = join(tmp, "adb");
const hosts = [];
const problems = [];
const apps = [];
const fakeApp = () => {
  const app = new FakeApp();
  apps.push(app);
  return app;
};
let browser;

const ACTIVITY = "  mResumedActivity: ActivityRecord{1a2b u0 com.example.app/.MainActivity t5}\n";
const STAT = "123 (e.example.app) S 1 2 3 4 5 6 7 8 9 10 100 50 0 0 20 0 1 0\n";
const STATUS = "Name:\te.example.app\nVmRSS:\t  204800 kB\n";
const GFX = "Total frames rendered: 1000\nJanky frames: 10 (1.00%)\n";
const ANDROID_RN = { t: "hello", app: "Shop", platform: "android", device: "Pixel 8", rn: "0.74" };

function fixture(name, text) {
  const path = join(fixtures, name);
  if (text === null) {
    if (existsSync(path)) unlinkSync(path);
  } else writeFileSync(path, text);
}

// The probes the fake adb has been asked for so far.
function probes() {
  const log = join(fixtures, "calls.log");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8").trim().split("\n").map((l) => JSON.parse(l)).filter((c) => String(c.args[3] ?? "").startsWith("p=$(pidof"));
}

async function openPage(env) {
  const { child, address } = startHost(join(tmp, `appdata${hosts.length}`), { env });
  hosts.push(child);
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 900 } });
  await answerService(context);
  const page = await context.newPage();
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await address);
  await page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
  return page;
}

async function stopHost() {
  const h = hosts[hosts.length - 1];
  const exited = new Promise((resolve) => (h.exitCode !== null ? resolve(h.exitCode) : h.on("exit", resolve)));
  h.stdin.end();
  assert.equal(await exited, 0);
}

const tile = (page, title) => page.locator(`.stat-tile[data-title="${title}"] .stat-value`);
const note = (page) => page.locator(".perf-note");
const chart = (page, title) => page.locator(`.chart-card[data-chart="${title}"]`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function connect(page, hello) {
  const app = fakeApp();
  await app.opened;
  app.send(hello);
  await page.locator(".device-card .device-title", { hasText: hello.app }).waitFor();
  return app;
}

async function select(page, app) {
  const value = await page.locator(".device-select option", { hasText: app }).getAttribute("value");
  await page.locator(".device-select").selectOption(value);
}

before(async () => {
  browser = await chromium.launch(chromiumOptions());
  mkdirSync(fixtures);
});

after(async () => {
  for (const a of apps) a.child.kill();
  await browser?.close();
  for (const h of hosts) if (h.exitCode === null) h.kill();
  rmSync(tmp, { recursive: true, force: true });
});

test("without adb: perf.start on opening the tab, perf.stop on leaving it, and the adb note", async () => {
  // Nothing the adb search looks at leads anywhere.
  const page = await openPage({ ANDROID_HOME: "", ANDROID_SDK_ROOT: "", LOCALAPPDATA: "", HOME: tmp, USERPROFILE: "", PATH: process.env.PATH });
  const app = await connect(page, ANDROID_RN);
  await page.locator('.side-item[data-tab="performance"]').click();
  assert.equal(await app.next((t) => t.startsWith('{"t":"perf.')), '{"t":"perf.start"}');
  assert.ok(app.received.findIndex((t) => t.startsWith('{"t":"rules"')) < app.received.indexOf('{"t":"perf.start"}'));
  await note(page).filter({ hasText: "adb not found. Install Android platform-tools or set ANDROID_HOME." }).waitFor();
  await page.locator('.side-item[data-tab="logs"]').click();
  await app.next((t) => t === '{"t":"perf.stop"}');
  app.close();
  await page.context().close();
  await stopHost();
});

let page, android;

test("with the fake adb: each note code's text, then CPU, RAM and UI FPS from the core each second", async () => {
  const sdk = join(tmp, "sdk", "platform-tools");
  mkdirSync(sdk, { recursive: true });
  copyFileSync(FAKE_ADB, join(sdk, "adb.exe"));
  chmodSync(join(sdk, "adb.exe"), 0o755);
  fixture("devices", "List of devices attached\n\n");
  page = await openPage({ ANDROID_HOME: join(tmp, "sdk"), VX_FAKE_ADB_DIR: fixtures });
  android = await connect(page, ANDROID_RN);
  await page.locator('.side-item[data-tab="performance"]').click();
  await note(page).filter({ hasText: "No Android device in adb" }).waitFor();
  fixture("devices", "List of devices attached\nemulator-5554\tdevice\n\n");
  await note(page).filter({ hasText: "Could not find the app package" }).waitFor();
  fixture("activity", ACTIVITY);
  await note(page).filter({ hasText: "The app process is not running" }).waitFor();
  fixture("stat", STAT);
  fixture("status", STATUS);
  fixture("gfxinfo", GFX);
  await note(page).filter({ hasText: "emulator-5554 · com.example.app" }).waitFor();
  await tile(page, "RAM").filter({ hasText: "200 MB" }).waitFor();

  // The JS series come from the app's own records.
  for (const fps of [57, 58, 59]) android.send({ t: "perf", jsFps: fps, jsLag: 4, commits: 3, heapUsed: 64 * 1048576 });
  await tile(page, "JS FPS").filter({ hasText: "59" }).waitFor();
  assert.equal(await tile(page, "JS heap").textContent(), "64 MB");
  assert.equal(await tile(page, "Commits/s").textContent(), "3");
  // A second reading gives rates.
  fixture("stat", STAT.replace("100 50", "125 50"));
  fixture("gfxinfo", GFX.replace("1000", "1060").replace("10 (", "13 ("));
  await tile(page, "UI FPS").filter({ hasNotText: "–" }).waitFor();
  await tile(page, "CPU").filter({ hasText: "%" }).waitFor();
  assert.match(await chart(page, "Frames per second").locator(".chart-readout").textContent(), /^JS 59 · UI \d+$/);
  assert.deepEqual(await chart(page, "Frames per second").locator(".chart-legend span").allTextContents(), ["JS", "UI"]);
  assert.equal(await chart(page, "CPU, %").locator(".chart-empty").count(), 0);
});

test("a slow adb is never asked twice at once, and not at all after leaving the tab", async () => {
  fixture("hang", "");
  const before = probes().length;
  for (const deadline = Date.now() + 30000; probes().length === before && Date.now() < deadline; ) await sleep(100);
  const hung = probes().length;
  assert.equal(hung, before + 1, "one probe hangs");
  await sleep(3500);
  assert.equal(probes().length, hung, "no second call while one is outstanding");
  fixture("hang", null);
  // The core gives up on the hung probe after its time-out; sampling goes on.
  await note(page).filter({ hasText: "adb did not answer within 10 seconds" }).waitFor({ timeout: 20000 });
  for (const deadline = Date.now() + 30000; probes().length === hung && Date.now() < deadline; ) await sleep(100);
  assert.ok(probes().length > hung, "sampling resumed");
  await page.locator('.side-item[data-tab="logs"]').click();
  await android.next((t) => t === '{"t":"perf.stop"}');
  const left = probes().length;
  await sleep(2500);
  assert.equal(probes().length, left, "no call after leaving the tab");
});

test("in-app native figures stop the core calls; a 6 s old JS sample shows –", async () => {
  await page.locator('.side-item[data-tab="performance"]').click();
  await android.next((t) => t === '{"t":"perf.start"}' && android.received.filter((x) => x === t).length >= 2);
  android.send({ t: "perf", native: { cpu: 12.4, ramMB: 210.6, uiFps: 59.6, janky: 3.26 } });
  await note(page).filter({ hasText: "Measured inside the app by the native module." }).waitFor();
  assert.deepEqual(
    [await tile(page, "UI FPS").textContent(), await tile(page, "CPU").textContent(), await tile(page, "RAM").textContent(), await tile(page, "Janky frames").textContent()],
    ["60", "12%", "211 MB", "3.3%"],
  );
  const count = probes().length;
  await sleep(2500);
  assert.equal(probes().length, count, "the core is not asked for an app that measures itself");

  android.send({ t: "perf", jsFps: 41, jsLag: 1, commits: 1, ts: Date.now() - 6000 });
  await chart(page, "JS thread lag, ms").locator(".chart-readout").filter({ hasText: /^1$/ }).waitFor();
  assert.equal(await tile(page, "JS FPS").textContent(), "–");
  assert.equal(await tile(page, "JS heap").textContent(), "–");
});

test("an iOS device, a proxy device, and a chart of 0.4 everywhere", async () => {
  const ios = await connect(page, { t: "hello", app: "Notes", platform: "ios", device: "iPhone", rn: "0.75" });
  await select(page, "Notes");
  await note(page).filter({ hasText: "On iOS, CPU, RAM and frames come from the native module or the iOS SDK." }).waitFor();
  assert.equal(await chart(page, "CPU, %").locator(".chart-empty").textContent(), "No data");
  for (let i = 0; i < 3; i++) ios.send({ t: "perf", jsFps: 0.4, jsLag: 0.4, commits: 0.4 });
  const fps = chart(page, "Frames per second");
  await fps.locator(".chart-readout").filter({ hasText: /^0$/ }).waitFor();
  assert.deepEqual(await fps.locator(".chart-label.grid").allTextContents(), ["0.0", "15", "30", "45", "60"]);

  await connect(page, { t: "hello", app: "127.0.0.1", platform: "proxy", device: "", sdk: "proxy" });
  await select(page, "127.0.0.1");
  await tile(page, "JS FPS").waitFor({ state: "detached" });
  await note(page).filter({ hasText: "On iOS, CPU, RAM and frames come from the native module or the iOS SDK." }).waitFor();
  assert.equal(await chart(page, "JS thread lag, ms").count(), 0, "no JS figures for a device that is not React Native");
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
