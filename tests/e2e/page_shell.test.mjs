// The page shell, Logs and Errors against the real core: vantrix-host --serve in
// Debian's Chromium, with a python fake app on the device server.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder); VX_SHOTS (optional folder for screenshots).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, collectProblems, FakeApp as SharedFakeApp, startHost } from "./support.mjs";


const tmp = mkdtempSync(join(tmpdir(), "vx-shell-"));
const shots = process.env.VX_SHOTS || tmp;
const hosts = [];
const apps = [];
let browser, page;
const problems = [];

function startNamedHost(name) {
  const { child, address } = startHost(join(tmp, name));
  hosts.push(child);
  return address;
}

// Records every command at the moment the page calls it, with whether the shell had rendered.
function recordCommands() {
  window.__calls = [];
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && typeof value.cmd === "string" && typeof value.id === "number") {
      const root = document.getElementById("root");
      window.__calls.push({ cmd: value.cmd, args: value.args, rendered: !!root && root.childElementCount > 0 });
    }
    return stringify.call(this, value, ...rest);
  };
}

class FakeApp extends SharedFakeApp {
  constructor() {
    super();
    apps.push(this.child);
  }
}

async function openPage(address) {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
  await context.addInitScript(recordCommands);
  await answerService(context);
  const p = await context.newPage();
  collectProblems(p, problems);
  await p.goto(address);
  return p;
}

const rows = () => page.locator(".log-line");
const seg = (name) => page.locator(".logs-view .segmented").getByRole("button", { name, exact: true });
const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);

before(async () => {
  browser = await chromium.launch(chromiumOptions());
});

after(async () => {
  for (const a of apps) a.kill();
  await browser?.close();
  for (const h of hosts) {
    const exited = new Promise((resolve) => (h.exitCode !== null ? resolve(h.exitCode) : h.on("exit", resolve)));
    h.stdin.end();
    assert.equal(await exited, 0, "vantrix-host ends cleanly at the end of its input");
  }
  rmSync(tmp, { recursive: true, force: true });
});

test("a taken device port shows on the waiting page and in the sidebar foot", async () => {
  const blocker = createServer();
  await new Promise((resolve) => blocker.listen(9797, "127.0.0.1", resolve));
  try {
    const address = await startNamedHost("taken");
    const p = await openPage(address);
    await p.getByText(/^Port 9797 is unavailable: .+/).waitFor({ timeout: 30000 });
    assert.equal(await p.locator(".side-foot").textContent(), "Port 9797 unavailable");
    assert.ok((await p.locator(".side-foot").getAttribute("title")).length > 0, "the foot's tooltip is the error");
    await p.context().close();
  } finally {
    blocker.close();
  }
  const h = hosts.pop();
  h.stdin.end();
  assert.equal(await new Promise((resolve) => h.on("exit", resolve)), 0);
});

test("start-up: appearance, then the chains; start_server 9797 only once the shell has rendered", async () => {
  page = await openPage(await startNamedHost("live"));
  await page.getByText("Vantrix is listening on port 9797. Add the SDK to your app and launch it.").waitFor({ timeout: 30000 });
  assert.equal(await page.locator(".side-foot").textContent(), "Listening on port 9797");
  assert.equal(await page.locator(".side-caption").textContent(), "Waiting for an app…");
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, "waiting.png") });
  const calls = await page.evaluate(() => window.__calls);
  const names = calls.map((c) => c.cmd);
  const at = (n) => names.indexOf(n);
  assert.ok(at("shell:set_theme") >= 0 && at("shell:set_theme") < at("mcp_configure"), names.join(","));
  assert.ok(at("mcp_configure") < at("start_server") && at("proxy_configure") < at("start_server"), names.join(","));
  const start = calls.filter((c) => c.cmd === "start_server");
  assert.deepEqual(start.map((c) => [c.args, c.rendered]), [[{ port: 9797 }, true]]);
  const proxy = calls.find((c) => c.cmd === "proxy_configure");
  assert.deepEqual(proxy.args, { config: { enabled: false, port: 9090, lan: false, ssl: "all", hosts: [], system: false } });
  const mcp = calls.find((c) => c.cmd === "mcp_configure").args;
  assert.equal(mcp.enabled, false);
  assert.match(mcp.token, /^[0-9a-f]{48}$/);
  // Network is the first tab; with no device it shows the waiting page, Rules shows its own view.
  assert.equal(await page.locator(".toolbar-title").textContent(), "Network");
  await tab("rules").click();
  assert.equal(await page.locator(".waiting").count(), 0);
  await tab("network").click();
  await page.locator(".waiting").waitFor();
});

let app;

test("an app's hello makes a device card; its log lines are filed and shown by level and source", async () => {
  app = new FakeApp();
  await app.opened;
  app.send({ t: "hello", app: "Shop", platform: "android", device: "Pixel 8", os: "14", sdk: "android" });
  const card = page.locator(".device-card");
  await card.waitFor({ timeout: 10000 });
  assert.equal(await card.locator(".device-title").textContent(), "Shop · Pixel 8");
  assert.equal(await card.locator(".device-sub").textContent(), "Android 14, Native");
  assert.equal(await card.locator(".insecure").getAttribute("title"), "Old SDK without encryption. Update the Vantrix SDK in this app.");
  assert.equal(await page.locator(".waiting").count(), 0, "a known device replaces the waiting page");
  assert.equal(await page.locator(".device-select option").count(), 2, "the selector shows with one device");

  app.send({ t: "log", level: "log", msg: "cart opened" });
  app.send({ t: "log", level: "warn", msg: "slow image" });
  app.send({ t: "log", level: "error", msg: "checkout failed" });
  app.send({ t: "nlog", entries: [{ level: "fault", tag: "Net", msg: "socket reset" }, { level: "verbose", msg: "gc" }] });
  await page.keyboard.press("Control+2");
  assert.equal(await page.locator(".toolbar-title").textContent(), "Logs");
  await page.getByText("gc", { exact: true }).waitFor({ timeout: 10000 });

  const lines = await rows().evaluateAll((els) =>
    els.map((e) => [e.querySelector(".log-level").textContent, e.querySelector(".log-native").textContent, e.querySelector(".log-message").textContent]),
  );
  assert.deepEqual(lines.slice(-5), [
    ["LOG", "", "cart opened"],
    ["WARN", "", "slow image"],
    ["ERROR", "", "checkout failed"],
    ["ERROR", "N", "[Net] socket reset"],
    ["DEBUG", "N", "gc"],
  ]);
  assert.equal(await page.locator(".log-native", { hasText: "N" }).first().getAttribute("title"), "Native log");
  const messages = async () => (await rows().locator(".log-message").allTextContents()).filter((m) => !m.startsWith("▸"));
  await seg("Warnings").click();
  assert.deepEqual(await messages(), ["slow image", "checkout failed", "[Net] socket reset"]);
  await seg("Errors").click();
  assert.deepEqual(await messages(), ["checkout failed", "[Net] socket reset"]);
  await seg("All").click();
  await seg("Native").click();
  assert.deepEqual(await messages(), ["[Net] socket reset", "gc"]);
  await seg("JS").click();
  assert.deepEqual(await messages(), ["cart opened", "slow image", "checkout failed"]);
  await seg("All sources").click();
  await page.getByPlaceholder("Filter logs").fill("CHECKOUT");
  assert.deepEqual(await messages(), ["checkout failed"]);
  await page.getByPlaceholder("Filter logs").fill("");
  assert.equal(await tab("logs").locator(".badge.alert").textContent(), "2");
});

test("the native logs box sends nlog.start byte-exact and shows what the app reports", async () => {
  const box = page.getByLabel("Native logs");
  assert.equal(await box.isDisabled(), false);
  await box.click();
  assert.equal(await app.next((t) => t.includes("nlog")), '{"t":"nlog.start"}');
  assert.equal(await box.isChecked(), false, "the box shows the app's state, not the click");
  app.send({ t: "nlog.status", running: true });
  await page.waitForFunction(() => document.querySelector(".logs-view input[type=checkbox]").checked);
  app.send({ t: "nlog.status", running: false, error: "Native module missing: add vantrix-native to the app and rebuild it" });
  const err = page.locator(".native-error");
  await err.waitFor();
  assert.equal(await err.textContent(), "Native module missing: add vantrix-native to the app and reb");
  assert.equal(await err.getAttribute("title"), "Native module missing: add vantrix-native to the app and rebuild it");
  assert.equal(await box.isChecked(), false);
});

test("a log line's context menu copies and expands; a plain label gets no menu", async () => {
  const line = rows().filter({ hasText: "checkout failed" });
  await line.click({ button: "right" });
  const menu = page.locator(".context-menu");
  assert.deepEqual(await menu.locator(".menu-item").allTextContents(), ["Copy", "Expand"]);
  await menu.getByText("Expand").click();
  assert.equal(await menu.count(), 0, "choosing an entry closes the menu");
  assert.equal(await line.locator(".log-message.open").count(), 1);
  await line.click({ button: "right" });
  await menu.getByText("Copy").click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "checkout failed");
  const suppressed = await page.locator(".toolbar-title").evaluate((el) => {
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    el.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(suppressed, true, "the web view's own menu is suppressed");
  assert.equal(await menu.count(), 0, "a plain label opens no menu");
  const inField = await page.getByPlaceholder("Filter logs").evaluate((el) => {
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(inField, false, "a text field keeps the web view's menu");
});

test("the page with a device and its logs", async () => {
  for (let i = 0; i < 30; i++) app.send({ t: "log", level: ["info", "debug", "log", "warn"][i % 4], msg: `GET /api/items?page=${i} answered 200 in ${20 + i} ms` });
  await page.getByText("GET /api/items?page=29 answered 200 in 49 ms").waitFor();
  await page.screenshot({ path: join(shots, "logs.png") });
});

test("Follow: off keeps the scroll position while lines arrive; on goes to the last line", async () => {
  const list = page.locator(".log-list");
  await page.getByLabel("Follow").uncheck();
  await list.evaluate((el) => (el.scrollTop = 0));
  const errors = page.locator('.side-item[data-tab="logs"] .badge');
  const before = (await errors.count()) ? Number(await errors.textContent()) : 0;
  for (let i = 0; i < 20; i++) app.send({ t: "log", level: "info", msg: `late line ${i}` });
  // An error line after them: once the logs' badge counts it, the lines before it are on the page.
  app.send({ t: "log", level: "error", msg: "late marker" });
  await errors.filter({ hasText: new RegExp(`^${before + 1}$`) }).waitFor();
  assert.equal(await list.evaluate((el) => el.scrollTop), 0);
  assert.equal(await page.getByText("late line 19", { exact: true }).count(), 0, "the end is not drawn while scrolled away");
  await page.getByLabel("Follow").check();
  await page.getByText("late line 19", { exact: true }).waitFor();
  assert.ok(await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2), "at the bottom");
});

test("errors with and without a stack, newest first, and the Errors badge", async () => {
  app.send({ t: "error", name: "TypeError", msg: "undefined is not a function", stack: "at render (App.js:12:3)\nat commit (react.js:99:1)", kind: "fatal" });
  app.send({ t: "error", name: "TypeError", msg: "boom" });
  await tab("errors").locator(".badge.alert").filter({ hasText: "2" }).waitFor();
  await tab("errors").click();
  const list = page.locator(".error-row");
  await list.first().waitFor();
  assert.deepEqual(await list.locator(".pill").allTextContents(), ["ERROR", "FATAL"]);
  assert.deepEqual(await list.locator(".error-row-text").allTextContents(), ["TypeError: boom", "TypeError: undefined is not a function"]);
  assert.equal(await page.getByText("Select an error").count(), 1);
  await list.nth(1).click();
  assert.equal(await page.locator(".error-stack").textContent(), "at render (App.js:12:3)\nat commit (react.js:99:1)");
  await list.nth(0).click();
  await page.getByText("No stack").waitFor();
  await page.locator(".error-detail").getByRole("button", { name: "Copy" }).click();
  await page.locator(".error-detail").getByText("Copied").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "TypeError: boom\n");
  await page.getByPlaceholder("Filter errors").fill("undefined");
  assert.equal(await list.count(), 1);
  await page.screenshot({ path: join(shots, "errors.png") });
});

test("badges: the Network badge shows failures in alert colour before the plain request count", async () => {
  const badge = tab("network").locator(".badge");
  app.send({ t: "net.start", id: "r1", method: "GET", url: "http://shop.test/items" });
  app.send({ t: "net.end", id: "r1", status: 200, ms: 12 });
  await badge.filter({ hasText: "1" }).waitFor();
  assert.equal(await badge.getAttribute("class"), "badge");
  app.send({ t: "net.start", id: "r2", method: "POST", url: "http://shop.test/pay" });
  app.send({ t: "net.end", id: "r2", status: 500, ms: 40 });
  await tab("network").locator(".badge.alert").filter({ hasText: "1" }).waitFor();
  assert.equal(await tab("rules").locator(".badge").count(), 0, "no enabled rule");
});

test("shortcuts: Ctrl+R reloads the app, not the page; Ctrl+Shift+2 does nothing; Ctrl+Shift+P pauses", async () => {
  await page.evaluate(() => (window.__stillHere = true));
  await page.keyboard.press("Control+r");
  assert.equal(await app.next((t) => t.includes("vantrix.reload")), '{"t":"run","name":"vantrix.reload","arg":""}');
  assert.equal(await page.evaluate(() => window.__stillHere), true, "the page was not reloaded");
  const title = await page.locator(".toolbar-title").textContent();
  await page.keyboard.press("Control+Shift+2");
  assert.equal(await page.locator(".toolbar-title").textContent(), title);
  await page.keyboard.press("Control+Shift+p");
  await page.locator('[data-action="pause"][title="Resume (Ctrl+Shift+P)"]').waitFor();
  await page.keyboard.press("Control+Shift+P");
  await page.locator('[data-action="pause"][title="Pause (Ctrl+Shift+P)"]').waitFor();
  await page.keyboard.press("Control+k");
  await tab("errors").locator(".badge").waitFor({ state: "detached" });
  await page.getByText("No uncaught errors").waitFor();
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
