// State, Storage, Cache, Commands, plugin and Push & links views against the
// real core, with python fake apps on the device server.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageWithApp, startApp } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-inspect-"));
const problems = [];
let page, app, stop;

const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);
const texts = (sel) => page.locator(sel).allTextContents();
// Every text the app received since `from`, for "nothing was sent" checks.
const since = (from) => app.received.slice(from);
// Waits until the app has received the record of type `t` and answers its text.
const nextOf = (t, a = app) => a.next((s) => JSON.parse(s).t === t);
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

before(async () => {
  ({ page, app, stop } = await pageWithApp(join(tmp, "appdata"), problems, { t: "hello", app: "Shop", platform: "ios", device: "iPhone", os: "17", sdk: "rn", rn: "0.76" }));
});

after(async () => {
  if (stop) assert.equal(await stop(), 0, "vantrix-host ends cleanly at the end of its input");
  rmSync(tmp, { recursive: true, force: true });
});

test("State: trees of the focus device, Find in JSON, patches and the refresh for an unknown store", async () => {
  await tab("state").click();
  await page.getByText("No state yet").waitFor();
  app.send({ t: "state", name: "app", value: { user: { id: 7 }, cart: [1, 2] } });
  app.send({ t: "state", name: "Auth", value: { token: null } });
  await page.locator(".json-tree").nth(1).waitFor();
  assert.deepEqual(await page.locator(".json-tree > .jt-row:first-child .jt-key").allTextContents(), ["Auth:", "app:"]);
  await page.getByPlaceholder("Find key or value").fill("id");
  await page.locator(".fj-row").first().waitFor();
  assert.deepEqual(await texts(".fj-row"), ["$.app.user.id 7"]);
  assert.equal(await page.locator(".find-count").textContent(), "1");
  await page.getByPlaceholder("Find key or value").fill("");
  app.send({ t: "state.patch", name: "app", ops: [{ p: ["b", "c"], v: 2 }] });
  await page.getByPlaceholder("Find key or value").fill("c");
  await page.locator(".fj-row", { hasText: "$.app.b.c 2" }).waitFor();
  await page.getByPlaceholder("Find key or value").fill("");
  const before = app.received.length;
  app.send({ t: "state.patch", name: "t", ops: [{ p: ["x"], v: 1 }] });
  assert.equal(await nextOf("state.refresh"), '{"t":"state.refresh"}');
  assert.ok(since(before).includes('{"t":"state.refresh"}'));
});

test("Actions: changes with old and new lines, dispatch sends parsed JSON or shows the error", async () => {
  await page.locator(".state-view .segmented").getByRole("button", { name: "Actions" }).click();
  await page.getByText("No actions yet").waitFor();
  app.send({ t: "redux.action", action: { type: "cart/add" }, ms: 1.25, diff: [{ p: ["x"], o: 1, v: 2 }, { p: ["y"], o: 3, d: 1 }, { p: ["z"], v: 4 }] });
  app.send({ t: "redux.action", name: "zustand", action: { type: "auth/out" }, diff: [], more: true });
  await page.locator(".ins-row").nth(1).waitFor();
  assert.deepEqual(await texts(".ins-row .ins-cut"), ["auth/out", "cart/add"], "newest first");
  await page.getByPlaceholder("Filter by action type").fill("CART");
  assert.deepEqual(await texts(".ins-row .ins-cut"), ["cart/add"]);
  await page.locator(".ins-row").click();
  assert.equal(await page.locator(".ins-detail-head .pill").textContent(), "redux");
  assert.equal(await page.locator(".ins-detail-head .muted").textContent(), "1.3 ms");
  const changes = await page.locator(".change").evaluateAll((els) =>
    els.map((e) => [...e.children].map((c) => [c.className, c.textContent])),
  );
  assert.deepEqual(changes, [
    [["jt-key", "x"], ["change-old", "− 1"], ["change-new", "+ 2"]],
    [["jt-key", "y"], ["change-old", "− 3"]],
    [["jt-key", "z"], ["change-new", "+ 4"]],
  ]);
  await page.getByPlaceholder("Filter by action type").fill("");
  await page.locator(".ins-row", { hasText: "auth/out" }).click();
  await page.getByText("Changes (truncated)").waitFor();
  await page.getByText("State did not change").waitFor();

  assert.deepEqual(await page.locator(".dispatch-form option").allTextContents(), ["Auth", "app"]);
  assert.equal(await page.locator(".dispatch-form .code-editor").inputValue(), '{\n  "type": ""\n}');
  await page.locator(".dispatch-form select").selectOption("app");
  await page.locator(".dispatch-form .code-editor").fill("5");
  await page.locator(".dispatch-form").getByRole("button", { name: "Dispatch" }).click();
  assert.equal(await nextOf("dispatch"), '{"t":"dispatch","name":"app","action":5}');
  assert.equal(await page.locator(".dispatch-form .code-editor").inputValue(), "5", "the editor keeps its text");
  app.received.length = 0;
  await page.locator(".dispatch-form .code-editor").fill('{"type": "big", "id": 12345678901234567890, "f": 1.50}');
  await page.locator(".dispatch-form").getByRole("button", { name: "Dispatch" }).click();
  assert.equal(await nextOf("dispatch"), '{"t":"dispatch","name":"app","action":{"type":"big","id":12345678901234567890,"f":1.50}}');
  for (const [typed, error] of [["{", "Not valid JSON"], ['{"n": 1e400}', "The number 1e400 is too large to send as JSON"]]) {
    const before = app.received.length;
    await page.locator(".dispatch-form .code-editor").fill(typed);
    await page.locator(".dispatch-form").getByRole("button", { name: "Dispatch" }).click();
    await page.locator(".dispatch-form .form-error", { hasText: error }).waitFor();
    await settle();
    assert.deepEqual(since(before), []);
  }
});

const BIG = '{"id":12345678901234567890,"b":1}';

test("Storage: captions, the value pane, saving untouched and edited values, delete and add", async () => {
  await tab("storage").click();
  await page.getByText("No storage yet").waitFor();
  app.send({
    t: "storage",
    name: "AsyncStorage",
    items: { k: '{"b":1,"a":2}', long: "x".repeat(41), short: "y".repeat(40), big: BIG, plain: "hello" },
  });
  app.send({ t: "storage", name: "MMKV", items: { m: "1" } });
  await page.locator(".key-list .ins-row").nth(4).waitFor();
  assert.deepEqual(await texts(".storage-view .segmented button"), ["AsyncStorage", "MMKV"]);
  const rows = await page.locator(".key-list .ins-row").evaluateAll((els) => els.map((e) => [e.children[0].textContent, e.children[1].textContent]));
  assert.deepEqual(rows, [["big", BIG], ["k", '{"b":1,"a":2}'], ["long", "41 B"], ["plain", "hello"], ["short", "y".repeat(40)]]);
  await page.getByPlaceholder("Filter keys and values").fill("HELL");
  assert.deepEqual(await texts(".key-list .ins-row .jt-key"), ["plain"]);
  await page.getByPlaceholder("Filter keys and values").fill("");
  await page.getByText("Select a key").waitFor();

  await page.locator(".key-list .ins-row", { hasText: /^k/ }).click();
  assert.equal(await page.locator(".ins-pre").textContent(), '{\n  "a": 2,\n  "b": 1\n}');
  // Untouched values go back exactly as they came, whatever their numbers.
  for (const [key, value] of [["k", '{"b":1,"a":2}'], ["big", BIG]]) {
    await page.locator(".key-list .ins-row", { hasText: new RegExp(`^${key}`) }).dblclick();
    await page.locator(".modal-head", { hasText: key }).waitFor();
    await page.locator(".modal").getByRole("button", { name: "Save" }).click();
    assert.equal(await app.next((s) => s.includes('"storage.set"') && s.includes(`"key":"${key}"`)), JSON.stringify({ t: "storage.set", name: "AsyncStorage", key, value }));
    app.received.length = 0;
  }
  await page.locator(".key-list .ins-row", { hasText: /^k/ }).click({ button: "right" });
  await page.locator(".context-menu").getByText("Edit…").click();
  await page.locator(".modal .code-editor").fill('{"a": 3}');
  await page.locator(".modal").getByRole("button", { name: "Save" }).click();
  assert.equal(await nextOf("storage.set"), '{"t":"storage.set","name":"AsyncStorage","key":"k","value":"{\\"a\\": 3}"}');

  await page.locator(".key-list .ins-row", { hasText: /^long/ }).click({ button: "right" });
  assert.deepEqual(await texts(".context-menu .menu-item"), ["Edit…", "Copy value", "Copy key", "Delete"]);
  await page.locator(".context-menu").getByText("Delete").click();
  assert.equal(await nextOf("storage.remove"), '{"t":"storage.remove","name":"AsyncStorage","key":"long"}');

  await page.getByRole("button", { name: "Add" }).click();
  await page.locator(".modal-head", { hasText: "New key" }).waitFor();
  assert.equal(await page.locator(".modal").getByRole("button", { name: "Save" }).isDisabled(), true);
  await page.locator(".modal").getByPlaceholder("key").fill("fresh");
  await page.locator(".modal .code-editor").fill("v");
  await page.locator(".modal").getByRole("button", { name: "Save" }).click();
  assert.equal(await app.next((s) => s.includes('"fresh"')), '{"t":"storage.set","name":"AsyncStorage","key":"fresh","value":"v"}');
});

// A 1×1 PNG.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

test("Cache: refresh on open, summary, previews within the size limit, folder clearing", async () => {
  app.received.length = 0;
  await tab("cache").click();
  assert.equal(await nextOf("cache.refresh"), '{"t":"cache.refresh"}');
  await page.getByText("Reading the cache…").waitFor();
  app.send({
    t: "cache",
    total: 10,
    roots: [{ id: "r", name: "Images", path: "/data/cache", size: 6291460, count: 3 }, { id: "e", name: "Empty", path: "/data/empty", size: 0, count: 0 }],
    files: [
      { root: "r", path: "a.png", size: 3145728, kind: "image", owner: "Glide", mtime: 1700000000000 },
      { root: "r", path: "big/b.png", size: 3145729, kind: "image", owner: "Fresco", mtime: 1700000000000 },
      { root: "r", path: "c.bin", size: 3, kind: "weird", owner: "Glide" },
    ],
  });
  await page.locator(".cache-total").waitFor();
  assert.equal(await page.locator(".cache-total").textContent(), "6.3 MB");
  assert.equal(await page.getByText("10 files in cache").count(), 1);
  assert.deepEqual(await texts(".chip"), ["All 6.3 MB", "Images 6.3 MB · 2"], "the unlisted kind is in no chip");
  assert.equal(await page.locator(".kind-seg").getAttribute("title"), "Images · 6.3 MB");
  assert.equal(await page.getByText("Showing the 3 largest of 10 files").count(), 1);
  assert.deepEqual(await page.locator(".folder-card .icon-btn").evaluateAll((els) => els.map((e) => [e.title, e.disabled])), [["Clear folder", false], ["Clear folder", true]]);
  assert.deepEqual(await page.locator(".cache-view select option").allTextContents(), ["All sources", "Fresco", "Glide"]);
  assert.deepEqual(await texts(".trow .td.grow .ins-cut:first-child"), ["b.png", "a.png", "c.bin"]);
  assert.deepEqual(await texts(".trow .pill"), ["Images", "Images", "Other"]);
  await page.locator(".th", { hasText: "File" }).click();
  assert.deepEqual(await texts(".trow .td.grow .ins-cut:first-child"), ["a.png", "b.png", "c.bin"]);
  await page.locator(".chip", { hasText: "Images" }).click();
  assert.equal(await page.locator(".trow").count(), 2);
  await page.locator(".chip", { hasText: "Images" }).click();
  assert.equal(await page.locator(".trow").count(), 3);

  app.received.length = 0;
  await page.locator(".trow", { hasText: "b.png" }).click();
  await page.locator(".preview-box", { hasText: "Images" }).waitFor();
  await settle();
  assert.deepEqual(app.received, [], "one byte over the limit asks for nothing");
  await page.locator(".trow", { hasText: "a.png" }).click();
  assert.equal(await nextOf("cache.read"), '{"t":"cache.read","root":"r","path":"a.png"}');
  await page.locator(".preview-box", { hasText: "Loading…" }).waitFor();
  app.send({ t: "cache.file", root: "r", path: "a.png", mime: "image/png", size: 68, data: PNG });
  await page.locator(".preview-box", { hasText: "1×1" }).waitFor();
  assert.match(await page.locator(".cache-image").getAttribute("src"), /^data:image\/png;base64,iVBOR/);
  await page.getByText("Image · image/png").count();
  app.send({ t: "cache.file", root: "r", path: "a.png", mime: "text/html", size: 68, data: PNG });
  await page.locator(".cache-image").waitFor({ state: "detached" });

  await page.locator(".folder-card .icon-btn").first().click();
  await page.locator(".modal-head", { hasText: "Clear this folder?" }).waitFor();
  assert.equal(await page.locator(".modal-body").textContent(), "Images · 6.3 MB/data/cache");
  await page.getByRole("button", { name: "Delete everything" }).click();
  assert.equal(await nextOf("cache.delete"), '{"t":"cache.delete","root":"r","path":""}');
  await page.getByText("Select a file").waitFor();
  assert.equal(await page.locator(".trow").count(), 3, "the files stay until the next cache record");
  app.received.length = 0;
  await page.locator(".trow", { hasText: "a.png" }).click();
  assert.equal(await nextOf("cache.read"), '{"t":"cache.read","root":"r","path":"a.png"}', "its preview was dropped");
  await page.locator(".trow", { hasText: "c.bin" }).click({ button: "right" });
  await page.locator(".context-menu").getByText("Copy path").click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "/data/cache/c.bin");
  await page.locator(".trow", { hasText: "c.bin" }).click({ button: "right" });
  await page.locator(".context-menu").getByText("Delete").click();
  assert.equal(await nextOf("cache.delete"), '{"t":"cache.delete","root":"r","path":"c.bin"}');
});

test("Commands: built-ins, the link history and the app's own commands", async () => {
  app.send({ t: "commands", list: [{ name: "logout", title: "Log out" }, { name: "vantrix.reload" }, { name: "seed", title: "Seed", arg: true }] });
  await tab("commands").click();
  await page.locator(".command-row").nth(1).waitFor();
  assert.deepEqual(await texts(".command-row .btn"), ["Log out", "Seed"]);
  app.received.length = 0;
  await page.getByRole("button", { name: "Log out" }).click();
  assert.equal(await nextOf("run"), '{"t":"run","name":"logout","arg":""}');
  app.received.length = 0;
  await page.getByPlaceholder("argument").fill("42 users");
  await page.getByRole("button", { name: "Seed" }).click();
  assert.equal(await nextOf("run"), '{"t":"run","name":"seed","arg":"42 users"}');
  app.received.length = 0;
  await page.getByRole("button", { name: "Dev menu" }).click();
  assert.equal(await nextOf("run"), '{"t":"run","name":"vantrix.devMenu","arg":""}');

  const field = page.getByPlaceholder("myapp://screen/42");
  for (let i = 0; i < 3; i++) {
    app.received.length = 0;
    await field.fill("  myapp://x  ");
    await field.press("Enter");
    assert.equal(await nextOf("run"), '{"t":"run","name":"vantrix.openURL","arg":"myapp://x"}');
  }
  await field.fill("myapp://y");
  await page.locator(".link-row").getByRole("button", { name: "Open" }).click();
  const stored = () => page.evaluate(() => [localStorage.getItem("vantrix.urlHistory"), localStorage.getItem("vantrix.lastURL")]);
  assert.deepEqual(await stored(), ['["myapp://y","myapp://x"]', "myapp://y"]);
  await app.next((s) => s.includes('"arg":"myapp://y"'));  // arrived before the list is emptied
  app.received.length = 0;
  await page.locator(".link-btn", { hasText: "myapp://x" }).click();
  assert.equal(await nextOf("run"), '{"t":"run","name":"vantrix.openURL","arg":"myapp://x"}');
  assert.deepEqual(await stored(), ['["myapp://y","myapp://x"]', "myapp://y"], "a history click keeps the order");
});

test("Push & links: the sample payload, JSON checks, deep links and their history", async () => {
  await tab("push").click();
  const editor = page.locator(".push-view .code-editor");
  assert.equal(
    await editor.inputValue(),
    '{\n  "title": "Order shipped",\n  "body": "Your order #1042 is on its way",\n  "data": {\n    "screen": "Order",\n    "id": 1042\n  }\n}',
  );
  app.received.length = 0;
  await editor.fill("[1, 2]");
  await page.getByRole("button", { name: "Send push" }).click();
  assert.equal(await nextOf("push"), '{"t":"push","payload":"[1, 2]"}');
  await page.locator(".ok-line", { hasText: "Sent. The result shows up in Logs." }).waitFor();
  app.received.length = 0;
  await editor.fill("{");
  await page.getByRole("button", { name: "Send push" }).click();
  await page.locator(".push-view .form-error", { hasText: "Not valid JSON" }).waitFor();
  await settle();
  assert.deepEqual(app.received, []);

  const field = page.getByPlaceholder("myapp://product/42");
  for (let i = 1; i <= 21; i++) {
    await field.fill(` myapp://p/${i} `);
    await field.press("Enter");
  }
  assert.equal(await nextOf("deeplink"), '{"t":"deeplink","url":"myapp://p/1"}');
  assert.equal(await field.inputValue(), "myapp://p/21", "the trimmed link goes back into the field");
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem("vantrix.deeplinks")));
  assert.equal(saved.length, 20);
  assert.equal(saved[0], "myapp://p/21");
  assert.equal(saved[19], "myapp://p/2");
  await page.locator(".link-btn", { hasText: /^myapp:\/\/p\/5$/ }).click();
  assert.equal(await field.inputValue(), "myapp://p/5");
  app.received.length = 0;
  await page.locator(".link-btn", { hasText: /^myapp:\/\/p\/7$/ }).dblclick();
  assert.equal(await app.next((s) => s.includes("p/7")), '{"t":"deeplink","url":"myapp://p/7"}');
  assert.equal(await page.locator(".link-btn").first().textContent(), "myapp://p/7");
});

let kmp;

test("plugins: one tab for two devices, rows merged by time, six inferred columns, actions and Clear", async () => {
  kmp = startApp();
  await kmp.opened;
  kmp.send({ t: "hello", app: "Bank", platform: "android", device: "Pixel", sdk: "kmp" });
  const now = Date.now();
  const row = (n) => Object.fromEntries(["a", "b", "c", "d", "e", "f", "g", "h"].map((k, i) => [k, i === 0 ? n : i]));
  app.send({ t: "plugin", id: "p", title: "Flags", icon: "flag", actions: [{ name: "reset", title: "Reset", arg: true }] });
  kmp.send({ t: "plugin", id: "p", title: "Flags (kmp)" });
  app.send({ t: "plugin.event", id: "p", ts: now - 3000, row: row("first") });
  kmp.send({ t: "plugin.event", id: "p", ts: now - 2000, row: row("second") });
  app.send({ t: "plugin.event", id: "p", ts: now - 1000, row: row("third") });
  await page.locator('.side-item[data-tab="plugin:p"]').waitFor();
  assert.equal(await page.locator('.side-item[data-tab^="plugin:"]').count(), 1);
  await page.locator('.side-item[data-tab="plugin:p"]').click();
  await page.locator(".plugin-table .trow").nth(2).waitFor();
  assert.deepEqual(await texts(".plugin-table .thead .th"), ["Time", "a", "b", "c", "d", "e", "f"]);
  assert.deepEqual(await page.locator(".plugin-table .trow").evaluateAll((els) => els.map((e) => e.children[1].textContent)), ["first", "second", "third"]);
  assert.equal(await page.locator(".plugin-table .trow").first().locator(".td").nth(2).textContent(), "1");
  await page.getByPlaceholder("Filter", { exact: true }).fill('"A":"SEC');
  assert.equal(await page.locator(".plugin-table .trow").count(), 1);
  await page.locator(".plugin-table .trow").click();
  await page.locator(".json-tree .jt-key", { hasText: "row:" }).waitFor();
  await page.getByPlaceholder("Filter", { exact: true }).fill("");
  app.received.length = 0;
  await page.locator(".plugin-view").getByPlaceholder("argument").fill("all");
  await page.getByRole("button", { name: "Reset" }).click();
  assert.equal(await nextOf("plugin.run"), '{"t":"plugin.run","id":"p","name":"reset","arg":"all"}');
  app.received.length = 0;
  await page.locator(".plugin-view").getByTitle("Clear").last().click();
  await page.getByText("No data from the plugin yet").waitFor();
  await settle();
  assert.deepEqual(app.received, [], "Clear is the page's own");
  app.send({ t: "plugin.data", id: "p", value: { enabled: true } });
  await page.locator(".plugin-view .json-tree .jt-key", { hasText: "Flags:" }).waitFor();
});

test("a KMP device: no App section, the native hint; disconnected: warning and dispatch refused", async () => {
  kmp.send({ t: "state", name: "bank", value: {} });
  await page.locator(".device-select").selectOption({ label: "Bank · Pixel" });
  await tab("commands").click();
  await page.getByText('Register one in the app: Vantrix.command("logout", "Log out") { ... }').waitFor();
  assert.equal(await page.getByRole("button", { name: "Reload" }).count(), 0);
  assert.equal(await page.getByText("Open link").count(), 0);
  assert.equal(await page.getByText("The app is disconnected, commands will not be delivered.").count(), 0);
  kmp.close();
  await page.getByText("The app is disconnected, commands will not be delivered.").waitFor();
  await tab("state").click();
  await page.locator(".state-view .segmented").getByRole("button", { name: "Actions" }).click();
  await page.locator(".dispatch-form").getByRole("button", { name: "Dispatch" }).click();
  await page.locator(".dispatch-form .form-error", { hasText: "The app is not connected" }).waitFor();
  assert.equal(await page.locator(".state-view").getByRole("button", { name: "Refresh" }).isDisabled(), true);
  await tab("push").click();
  assert.equal(await page.getByRole("button", { name: "Send push" }).isDisabled(), true);
  await page.locator(".device-select").selectOption({ label: "All devices" });
});

test("histories survive a reload; unreadable ones give empty histories", async () => {
  await page.reload();
  await tab("commands").click();
  assert.deepEqual(await texts(".link-btn"), ["myapp://y", "myapp://x"]);
  assert.equal(await page.getByPlaceholder("myapp://screen/42").inputValue(), "myapp://y");
  await page.evaluate(() => {
    localStorage.setItem("vantrix.urlHistory", "{broken");
    localStorage.setItem("vantrix.deeplinks", '{"not":"a list"}');
  });
  await page.reload();
  await tab("commands").click();
  await page.getByPlaceholder("myapp://screen/42").waitFor();
  assert.equal(await page.locator(".link-btn").count(), 0);
  await tab("push").click();
  await page.getByText("No app connected").waitFor();
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
