// Sessions and the Overview against the real core: Ctrl+S writes the journal where
// the save dialog (--save-path) points, Ctrl+O opens files through the file chooser.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, FakeApp, startHost } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-sessions-"));
const folder = join(tmp, "out");
const savePath = join(folder, "saved.vantrix");
const problems = [];
const apps = [];
const fakeApp = () => {
  const app = new FakeApp();
  apps.push(app);
  return app;
};
let browser, host, page;

// The file's shape as python3 reads it, keys in file order.
const CHECK = `
import json, sys
pairs = lambda p: {"__keys__": [k for k, _ in p], **dict(p)}
f = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=pairs)
assert f["__keys__"] == ["format", "version", "saved", "messages"], f["__keys__"]
assert f["format"] == "vantrix-session" and f["version"] == 2 and isinstance(f["saved"], int)
for e in f["messages"]:
    assert e["__keys__"] == ["c", "at", "m"], e["__keys__"]
    assert isinstance(e["c"], str) and isinstance(e["at"], int) and isinstance(e["m"], dict)
hellos = [e["m"]["app"] for e in f["messages"] if e["m"]["t"] == "hello"]
print(json.dumps({"hellos": hellos, "conns": sorted({e["c"] for e in f["messages"]}), "count": len(f["messages"])}))
`;

const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);
const tile = (title) => page.locator(`.stat-tile[data-title="${title}"]`);
const chip = () => page.locator(".session-chip");
const errorLine = () => page.locator(".session-error");

// Opens a file through the chooser, shown by Ctrl+O (pressed again should a synthetic key
// press fail to count as the user's activation) or by the toolbar's button.
async function openFile(path, how = "keys") {
  let chooser;
  if (how === "keys") {
    for (let tries = 0; !chooser; tries++) {
      const shown = page.waitForEvent("filechooser", { timeout: tries < 2 ? 5000 : 30000 });
      await page.keyboard.press("Control+o");
      chooser = await shown.catch((e) => (tries < 2 ? undefined : Promise.reject(e)));
    }
  } else {
    const shown = page.waitForEvent("filechooser");
    await page.locator('.toolbar button[title="Open session (Ctrl+O)"]').click();
    chooser = await shown;
  }
  await chooser.setFiles(path);
}

function writeFile(name, text) {
  const path = join(tmp, name);
  writeFileSync(path, text);
  return path;
}

async function save() {
  const before = await page.evaluate(() => window.__writes ?? 0);
  await page.keyboard.press("Control+s");
  await page.waitForFunction((n) => (window.__writes ?? 0) > n, before, { timeout: 10000 });
}

// Counts answered write_text_file calls, so a test can wait for the save to finish.
function countWrites() {
  const stringify = JSON.stringify;
  const ids = new Set();
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && value.cmd === "write_text_file") ids.add(value.id);
    return stringify.call(this, value, ...rest);
  };
  const parse = JSON.parse;
  JSON.parse = function (text, ...rest) {
    const v = parse.call(this, text, ...rest);
    for (const m of Array.isArray(v) ? v : [v]) if (m && ids.has(m.id)) window.__writes = (window.__writes ?? 0) + 1;
    return v;
  };
}

before(async () => {
  mkdirSync(folder);
  browser = await chromium.launch(chromiumOptions());
  const started = startHost(join(tmp, "appdata"), { args: ["--save-path", savePath] });
  host = started.child;
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 900 } });
  await context.addInitScript(countWrites);
  await answerService(context);
  page = await context.newPage();
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(await started.address);
  await page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
});

after(async () => {
  for (const a of apps) a.child.kill();
  await browser?.close();
  if (host) {
    const exited = new Promise((resolve) => (host.exitCode !== null ? resolve(host.exitCode) : host.on("exit", resolve)));
    host.stdin.end();
    assert.equal(await exited, 0);
  }
  chmodSync(folder, 0o755);
  rmSync(tmp, { recursive: true, force: true });
});

let shop, other, firstFile;
const T = Date.now() - 3 * 86_400_000; // a recording made three days ago

test("Ctrl+S writes only the selected device's records, in the session format", async () => {
  shop = fakeApp();
  other = fakeApp();
  await Promise.all([shop.opened, other.opened]);
  shop.send({ t: "hello", app: "My App!", platform: "android", device: "Pixel", rn: "0.74" });
  other.send({ t: "hello", app: "Other", platform: "ios", device: "iPhone" });
  await page.locator(".device-card").nth(1).waitFor({ timeout: 10000 });
  shop.send({ t: "log", level: "info", msg: "cart opened", ts: T });
  other.send({ t: "log", level: "info", msg: "not saved" });
  shop.send({ t: "net.start", id: "1", method: "GET", url: "https://api.shop.test/items", ts: T + 1000 });
  shop.send({ t: "net.end", id: "1", status: 200, ms: 120, size: 2000 });
  shop.send({ t: "net.start", id: "2", method: "POST", url: "https://api.shop.test/pay", body: "{}", ts: T + 91_000 });
  shop.send({ t: "net.end", id: "2", status: 404, ms: 40, body: "nf" });
  for (let i = 0; i < 3; i++) shop.send({ t: "perf", jsFps: 50 + i, jsLag: 2, commits: 1, ts: T + 90_000 + i * 1000 });
  // A connection's records arrive in order: once this line shows, all of them are in.
  shop.send({ t: "log", level: "info", msg: "last line", ts: T + 92_000 });
  await tab("logs").click();
  await page.getByText("last line").waitFor();
  const value = await page.locator(".device-select option", { hasText: "My App!" }).getAttribute("value");
  await page.locator(".device-select").selectOption(value);
  await save();
  const shape = JSON.parse(execFileSync("python3", ["-c", CHECK, savePath], { encoding: "utf8" }));
  assert.deepEqual(shape.hellos, ["My App!"]);
  assert.equal(shape.conns.length, 1);
  assert.equal(shape.count, 1 + 2 + 4 + 3);
  firstFile = JSON.parse(readFileSync(savePath, "utf8"));
});

test("Ctrl+O shows the recording offline: logs, overview over its own span, performance", async () => {
  await openFile(savePath);
  await chip().waitFor({ timeout: 10000 });
  assert.equal(await chip().textContent(), "saved.vantrix");
  assert.equal(await page.locator(".device-card").count(), 1);
  assert.equal(await page.locator(".device-select option").nth(1).textContent(), "My App! · Pixel (offline)");
  await tab("logs").click();
  await page.getByText("cart opened").waitFor();
  assert.equal(await page.getByText("not saved").count(), 0);

  await tab("overview").click();
  assert.match(await page.locator(".ov-caption").textContent(), /^Session · saved\.vantrix · since \d\d:\d\d:\d\d$/);
  assert.equal(await tile("Requests").locator(".stat-value").textContent(), "2");
  assert.equal(await tile("Requests").locator(".stat-sub").textContent(), "all finished");
  assert.equal(await tile("Errors").locator(".stat-sub").textContent(), "50% of finished");
  assert.equal(await tile("Average duration").locator(".stat-value").textContent(), "80 ms");
  assert.equal(await tile("Data transferred").locator(".stat-sub").textContent(), "↑ 2 B  ↓ 2.0 KB");
  // Three days old, 91 s long: 5-second buckets up to its own last request.
  assert.equal(await page.locator(".ov-panel-sub", { hasText: "Started per" }).textContent(), "Started per 5s");
  assert.deepEqual(await page.locator(".ov-status-list li").evaluateAll((ls) => ls.map((l) => l.textContent)), ["2xx Success150%", "4xx Client error150%"]);

  await tab("performance").click();
  const fps = page.locator('.chart-card[data-chart="Frames per second"]');
  assert.equal(await fps.locator(".chart-readout").textContent(), "52");
  assert.equal(await page.locator('.stat-tile[data-title="JS FPS"] .stat-value').textContent(), "52");
});

test("re-saving an opened session writes the same messages", async () => {
  await save();
  assert.deepEqual(JSON.parse(readFileSync(savePath, "utf8")).messages, firstFile.messages);
});

test("files that are not sessions, version 7 and an empty session", async () => {
  const cases = [
    ["array.json", "[]", "Could not open the session: This is not a Vantrix session file"],
    ["broken.json", "{oops", "Could not open the session: The file is not valid JSON"],
  ];
  for (const [name, text, error] of cases) {
    await openFile(writeFile(name, text));
    await errorLine().filter({ hasText: error }).waitFor({ timeout: 10000 });
    assert.equal(await chip().textContent(), "saved.vantrix", "the open session stays");
    await errorLine().locator("button").click();
  }
  await openFile(writeFile("v7.vantrix", JSON.stringify({ ...firstFile, version: 7 })));
  await chip().filter({ hasText: "v7.vantrix" }).waitFor({ timeout: 10000 });
  await openFile(writeFile("empty.vantrix", '{"format":"vantrix-session","version":2,"saved":1,"messages":[]}'));
  await chip().filter({ hasText: "empty.vantrix" }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator(".device-card").count(), 0);
  await tab("overview").click();
  await page.getByText("No requests yet").waitFor();
  assert.equal(await page.locator(".waiting").count(), 0, "an open session shows no waiting page");
});

// A recorded session of one app whose requests are [start offset in ms, net.end fields, url].
function recording(name, requests) {
  const at = 1_699_999_200_000; // a whole hour
  const messages = [{ c: 1, at, m: { t: "hello", app: "Rec", platform: "android", device: "P" } }];
  requests.forEach(([offset, end, url = "https://api.test/a"], i) => {
    messages.push({ c: 1, at: at + offset, m: { t: "net.start", id: String(i), method: "GET", url } });
    messages.push({ c: 1, at: at + offset, m: { t: "net.end", id: String(i), ms: 10, ...end } });
  });
  return writeFile(name, JSON.stringify({ format: "vantrix-session", version: 2, saved: at, messages }));
}

test("the Overview's buckets, classes and hosts, as drawn", async () => {
  const ok = { status: 200 };
  const cases = [
    ["90 s", [[0, ok], [90_000, ok]], "Started per 5s", 19],
    ["3 h", [[0, ok], [3 * 3600_000, ok]], "Started per 300s", 37],
    ["20 days", [[0, ok], [20 * 86_400_000, ok]], "Started per 3600s", 400],
  ];
  for (const [name, requests, sub, bars] of cases) {
    await openFile(recording(`${name}.vantrix`, requests), "button");
    await chip().filter({ hasText: `${name}.vantrix` }).waitFor({ timeout: 10000 });
    await tab("overview").click();
    const panel = page.locator(".ov-panel").first();
    assert.equal(await panel.locator(".ov-panel-sub").textContent(), sub, name);
    assert.equal(await panel.locator("svg > g").count(), bars, name);
    assert.equal(await panel.locator(".chart-label.time").count(), 3, name);
    // The last bucket's tip, from its own start to one width later (400 slots are too
    // narrow to aim the pointer at reliably).
    if (bars > 40) continue;
    const box = await panel.locator(".ov-chart").boundingBox();
    // The middle of the last slot of the 420-unit drawing space (bars from 30 to 420).
    const lastSlot = (30 + (bars - 0.5) * (390 / bars)) / 420;
    await page.mouse.move(box.x + box.width * lastSlot, box.y + box.height / 2);
    await panel.locator(".ov-tip").waitFor();
    const tip = await panel.locator(".ov-tip div").allTextContents();
    assert.match(tip[0], /^\d\d:\d\d:\d\d – \d\d:\d\d:\d\d$/, name);
    assert.deepEqual(tip.slice(1), ["1 requests", "↓ 0 B · ↑ 0 B"], name);
    await page.mouse.move(0, 0);
    await panel.locator(".ov-tip").waitFor({ state: "detached" });
  }

  await openFile(recording("classes.vantrix", [[0, { status: 404 }], [1000, { status: 200, error: "reset" }], [2000, ok, "example/path"]]));
  await chip().filter({ hasText: "classes.vantrix" }).waitFor({ timeout: 10000 });
  assert.equal(await tile("Errors").locator(".stat-value").textContent(), "2");
  assert.deepEqual(await page.locator(".ov-status-list .ov-status-label").allTextContents(), ["2xx Success", "4xx Client error", "Failed"]);
  assert.deepEqual(await page.locator(".ov-panel").nth(1).locator(".ov-key").allTextContents(), ["Download 0 B", "Upload 0 B"]);
  assert.deepEqual(await page.locator(".ov-panel").first().locator(".ov-key").allTextContents(), ["Success 1", "Errors 2", "In progress 0"]);
  assert.deepEqual(await page.locator(".ov-panel").nth(4).locator(".ov-top-name").allTextContents(), ["api.test", "example"]);
  await page.locator(".ov-panel").first().locator(".ov-chart").hover();
  await page.locator(".ov-tip").waitFor();
  assert.equal((await page.locator(".ov-tip div").allTextContents())[1], "2 requests · 2 errors");
});

test("a live hello ends the session view", async () => {
  const live = fakeApp();
  await live.opened;
  live.send({ t: "hello", app: "Live", platform: "android", device: "Tab" });
  await chip().waitFor({ state: "detached", timeout: 10000 });
  assert.deepEqual(await page.locator(".device-card .device-title").allTextContents(), ["Live · Tab"]);
});

test("a save into a folder that cannot be written shows the error", async () => {
  // Root writes anywhere: a folder at the file's place makes the rename fail instead.
  if (process.getuid() === 0) {
    rmSync(savePath, { force: true });
    mkdirSync(savePath);
  } else chmodSync(folder, 0o555);
  await page.keyboard.press("Control+s");
  await errorLine().filter({ hasText: /^Could not save the file: .+ \(os error \d+\)$/ }).waitFor({ timeout: 10000 });
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
