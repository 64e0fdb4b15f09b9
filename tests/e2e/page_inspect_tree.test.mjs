// Layout, Databases, WebSocket, Navigation, Queries and Analytics views against
// the real core, with python fake apps on the device server.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { pageWithApp, startApp } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-tree-"));
const problems = [];
let page, app, stop;

const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);
const texts = (sel) => page.locator(sel).allTextContents();
const nextOf = (t, a = app) => a.next((s) => JSON.parse(s).t === t);
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const highlights = (a = app) => a.received.filter((s) => s.startsWith('{"t":"layout.highlight"'));

before(async () => {
  ({ page, app, stop } = await pageWithApp(join(tmp, "appdata"), problems, { t: "hello", app: "Shop", platform: "ios", device: "iPhone", sdk: "rn", rn: "0.76" }));
});

after(async () => {
  if (stop) assert.equal(await stop(), 0, "vantrix-host ends cleanly at the end of its input");
  rmSync(tmp, { recursive: true, force: true });
});

const host_ = (id, frame, children = [], extra = {}) => ({ id, name: "View", host: true, frame, children, ...extra });

test("Layout: refresh without a snapshot, tree, hit test with nested and equal frames, highlight changes only", async () => {
  await tab("layout").click();
  assert.equal(await nextOf("layout.refresh"), '{"t":"layout.refresh"}');
  await page.getByText("Reading the component tree…").waitFor();
  const tree = {
    id: "root", name: "Root", host: false, children: [
      { id: "app", name: "App", host: false, props: { testID: "main" }, children: [
        host_("a", [0, 0, 100, 100], [host_("b", [10, 10, 20, 20], [], { name: "Text", text: "Buy" })]),
        host_("c", [200, 200, 50, 50]),
        host_("d", [200, 200, 50, 50]),
      ] },
    ],
  };
  app.send({ t: "layout", screen: { width: 390, height: 844, scale: 3 }, root: tree, nodes: 5 });
  await page.locator(".layout-row").nth(4).waitFor();
  assert.equal(await page.getByText("5 views").count(), 1);
  assert.deepEqual(await texts(".layout-row .layout-name"), ["<App>", "View", "Text", "View", "View"]);
  assert.deepEqual(await page.locator(".layout-row").evaluateAll((els) => els.map((e) => e.style.paddingLeft)), ["6px", "18px", "30px", "18px", "18px"]);
  await page.getByLabel("Native views only").check();
  assert.deepEqual(await page.locator(".layout-row").evaluateAll((els) => els.map((e) => [e.dataset.node, e.style.paddingLeft])), [
    ["a", "6px"], ["b", "18px"], ["c", "6px"], ["d", "6px"],
  ]);
  await page.getByLabel("Native views only").uncheck();
  await page.getByPlaceholder("Find component, text or testID").fill("buy");
  assert.deepEqual(await page.locator(".layout-row").evaluateAll((els) => els.map((e) => e.dataset.node)), ["b"]);
  await page.getByPlaceholder("Find component, text or testID").fill("");

  app.received.length = 0;
  const box = await page.locator(".layout-screen").boundingBox();
  const at = (x, y) => page.mouse.move(box.x + (x / 390) * box.width, box.y + (y / 844) * box.height);
  await at(15, 15);
  assert.equal(await app.next((s) => s.includes("highlight")), '{"t":"layout.highlight","id":"b"}');
  await at(18, 19);
  await at(225, 225);
  assert.equal(await app.next((s) => s.includes('"d"')), '{"t":"layout.highlight","id":"d"}', "the later of two equal frames");
  await page.mouse.move(box.x - 20, box.y - 20);
  await app.next((s) => s.includes("null"));
  assert.deepEqual(highlights(), ['{"t":"layout.highlight","id":"b"}', '{"t":"layout.highlight","id":"d"}', '{"t":"layout.highlight","id":null}']);

  await page.mouse.click(box.x + (50 / 390) * box.width, box.y + (50 / 844) * box.height);
  await page.locator(".ins-detail", { hasText: "Native view" }).waitFor();
  assert.equal(await page.locator(".detail-line", { hasText: "Frame" }).textContent(), "Framex 0 · y 0 · 100 × 100");
  await page.getByText("No props").waitFor();
  assert.equal(await page.locator(".layout-row.selected").getAttribute("data-node"), "a");
});

test("Layout: another focus device first clears the highlight on the previous one; leaving the tab clears it", async () => {
  const other = startApp();
  await other.opened;
  other.send({ t: "hello", app: "Bank", platform: "android", device: "Pixel", sdk: "rn" });
  await page.locator(".device-card").nth(1).waitFor();
  app.received.length = 0;
  await page.locator(".device-select").selectOption({ label: "Bank · Pixel" });
  assert.equal(await app.next((s) => s.includes("highlight")), '{"t":"layout.highlight","id":null}');
  assert.equal(await nextOf("layout.refresh", other), '{"t":"layout.refresh"}');
  await page.getByText("Reading the component tree…").waitFor();

  other.send({ t: "layout", root: { id: "r", name: "Root", children: [host_("x", [0, 0, 10, 10])] }, nodes: 1 });
  await page.locator('.layout-row[data-node="x"]').click();
  assert.equal(await nextOf("layout.highlight", other), '{"t":"layout.highlight","id":"x"}');

  other.received.length = 0;
  await tab("queries").click();
  assert.equal(await other.next((s) => s.includes("highlight")), '{"t":"layout.highlight","id":null}');
  other.close();
  await page.locator(".device-select").selectOption({ label: "Shop · iPhone" });
});

test("Layout: a 200-level tree from the fake app is shown", async () => {
  await page.locator(".device-select").selectOption({ label: "Shop · iPhone" });
  await tab("layout").click();
  // A 200-level tree: each level one native view inside the last.
  let deep = { id: "n200", name: "Leaf", host: true, children: [] };
  for (let i = 199; i >= 1; i--) deep = { id: `n${i}`, name: "Box", host: true, children: [deep] };
  app.send({ t: "layout", root: { id: "r", name: "Root", children: [deep] }, nodes: 200 });
  await page.getByText("200 views").waitFor();
  // Opened afresh, the view expands the first six levels of what it shows.
  await tab("queries").click();
  await tab("layout").click();
  await page.locator('.layout-row[data-node="n7"]').waitFor();
  assert.equal(await page.locator(".layout-row").count(), 7, "six levels open, the seventh shown closed");
  await page.getByPlaceholder("Find component, text or testID").fill("leaf");
  await page.locator('.layout-row[data-node="n200"]').click();
  await page.getByPlaceholder("Find component, text or testID").fill("");
  // Selecting revealed every ancestor: the deepest row is listed at its depth.
  await page.locator(".layout-tree").evaluate((el) => (el.scrollTop = el.scrollHeight));
  const leaf = page.locator('.layout-row[data-node="n200"]');
  await leaf.waitFor();
  assert.equal(await leaf.evaluate((e) => e.style.paddingLeft), `${6 + 199 * 12}px`);
  assert.equal(await app.next((s) => s.includes("n200")), '{"t":"layout.highlight","id":"n200"}');

});

test("Queries: state pills in order of first occurrence, actions with their hash", async () => {
  app.received.length = 0;
  await tab("queries").click();
  await nextOf("query.refresh");
  const q = (hash, over) => ({ hash, key: [hash], status: "success", fetchStatus: "idle", observers: 1, stale: false, updatedAt: Date.now(), data: { b: 1, a: 2 }, ...over });
  app.send({ t: "query.list", queries: [q('["todos"]', {}), q('["user"]', { observers: 0, stale: true }), q('["feed"]', { status: "error", error: "boom" })] });
  await page.locator(".query-list .ins-row").nth(2).waitFor();
  assert.deepEqual(await texts(".queries-view .filter-bar .pill"), ["fresh 1", "inactive 1", "error 1"]);
  assert.deepEqual(await texts(".query-list .pill"), ["fresh", "inactive", "error"]);
  await page.locator(".query-list .ins-row", { hasText: "feed" }).click();
  await page.locator(".error-card", { hasText: "boom" }).waitFor();
  app.received.length = 0;
  await page.getByRole("button", { name: "Invalidate", exact: true }).click();
  assert.equal(await nextOf("query.action"), '{"t":"query.action","action":"invalidate","hash":"[\\"feed\\"]"}');
  app.received.length = 0;
  await page.getByRole("button", { name: "Invalidate all" }).click();
  assert.equal(await nextOf("query.action"), '{"t":"query.action","action":"invalidateAll","hash":""}');
  await page.locator(".ins-detail").getByRole("button", { name: "Copy" }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{\n  "b": 1,\n  "a": 2\n}');
  app.send('{"t":"query.list","queries":[{"hash":"[\\"feed\\"]","status":"success","fetchStatus":"idle","observers":1,"data":{"id":12345678901234567890}}]}');
  await page.locator(".ins-detail .jt-row", { hasText: "12345678901234567890" }).waitFor();
  await page.locator(".ins-detail").getByRole("button", { name: "Copy" }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{\n  "id": 12345678901234567890\n}');
});

test("Navigation: route tree, the params check, Back, history and Use in Navigate", async () => {
  app.received.length = 0;
  await tab("navigation").click();
  await nextOf("nav.refresh");
  app.send({
    t: "nav",
    path: ["Tabs", "Home"],
    routes: [{ key: "tabs-1", name: "Tabs", navigator: "stack", focused: true, children: [
      { key: "home-1", name: "Home", navigator: "tab", focused: true, params: { id: 42 } },
      { key: "cart-1", name: "Cart", navigator: "tab" },
    ] }],
  });
  app.send({ t: "nav.event", from: "Cart", to: "Home" });
  await page.locator(".nav-path", { hasText: "Tabs › Home" }).waitFor();
  assert.equal(await page.locator(".nav-view .ins-row .pill").textContent(), "tab");
  await page.locator(".nav-event", { hasText: "Cart → Home" }).waitFor();
  const name = page.getByPlaceholder("Screen name");
  const params = page.getByPlaceholder("Params JSON (optional)");
  const go = page.getByRole("button", { name: "Go", exact: true });
  await name.fill(" Home ");
  for (const bad of ["42", "{oops"]) {
    app.received.length = 0;
    await params.fill(bad);
    await go.click();
    await page.getByText("Params are not valid JSON").waitFor();
    await settle();
    assert.deepEqual(app.received, []);
  }
  app.received.length = 0;
  await params.fill('{"n": 1e400}');
  await go.click();
  await page.getByText("The number 1e400 is too large to send as JSON").waitFor();
  await settle();
  assert.deepEqual(app.received, []);
  await params.fill('{"id": 12345678901234567890}');
  await go.click();
  assert.equal(await nextOf("nav.navigate"), '{"t":"nav.navigate","name":"Home","params":{"id":12345678901234567890}}');
  app.received.length = 0;
  await params.fill(" {} ");
  await go.click();
  assert.equal(await nextOf("nav.navigate"), '{"t":"nav.navigate","name":"Home","params":{}}');
  assert.equal(await page.getByText("Params are not valid JSON").count(), 0);
  app.received.length = 0;
  await params.fill("");
  await go.click();
  assert.equal(await nextOf("nav.navigate"), '{"t":"nav.navigate","name":"Home"}');
  await page.getByRole("button", { name: "Back" }).click();
  assert.equal(await nextOf("nav.back"), '{"t":"nav.back"}');
  await page.locator(".nav-view .ins-row", { hasText: "Home" }).click();
  await page.getByText("home-1 · tab").waitFor();
  await page.getByRole("button", { name: "Use in Navigate" }).click();
  assert.equal(await name.inputValue(), "Home");
  assert.equal(await params.inputValue(), '{"id":42}');
});

test("WebSocket: connections, frame counts and the frame detail", async () => {
  await tab("websocket").click();
  await page.getByText("No WebSocket connections yet").waitFor();
  app.send({ t: "ws.open", id: "s1", url: "wss://e.com/sock" });
  app.send({ t: "ws.frame", id: "s1", dir: "in", data: '{"a":1}' });
  app.send({ t: "ws.frame", id: "s1", dir: "out", data: "ping" });
  await page.locator(".ws-caption", { hasText: "open · 2 · 11 B" }).waitFor();
  assert.equal(await page.locator(".ws-url").textContent(), "e.com/sock");
  assert.equal(await page.locator(".ws-frame").count(), 2);
  await page.locator(".ws-view .segmented").getByRole("button", { name: "Received" }).click();
  assert.deepEqual(await texts(".ws-frame .ws-data"), ['{"a":1}']);
  await page.locator(".ws-frame").click();
  await page.locator(".ins-detail .pill", { hasText: "RECEIVED" }).waitFor();
  await page.locator(".ins-detail .jt-key", { hasText: "frame:" }).waitFor();
  await page.locator(".ws-view .segmented").getByRole("button", { name: "Sent" }).click();
  await page.locator(".ws-frame").click();
  assert.equal(await page.locator(".ins-detail .ins-pre").textContent(), "ping");
  app.send({ t: "ws.state", id: "s1", state: "closed", code: 1000 });
  await page.locator(".ws-caption", { hasText: "closed · 2 · 11 B · 1000" }).waitFor();
});

test("Analytics: nine providers share the first colour, filters and the detail", async () => {
  await tab("analytics").click();
  await page.getByText("No analytics events yet").waitFor();
  for (const p of ["i", "h", "g", "f", "e", "d", "c", "b", "a"]) app.send({ t: "analytics", provider: p, name: `ev_${p}`, params: { sku: `sku-${p}` } });
  app.send({ t: "analytics", kind: "screen", name: "Home" });
  await page.locator(".an-list .ins-row").nth(9).waitFor();
  const color = (p) => page.locator(".an-provider .pill", { hasText: new RegExp(`^${p}$`) }).first().evaluate((e) => e.style.color);
  assert.equal(await color("a"), await color("i"));
  assert.notEqual(await color("a"), await color("b"));
  assert.equal(await page.locator(".an-kind .pill", { hasText: "screen" }).evaluate((e) => e.style.color), "rgb(20, 184, 166)");
  assert.equal(await page.locator(".an-provider .pill", { hasText: "?" }).count(), 1);
  await page.getByPlaceholder("Filter events and params").fill("SKU-E");
  assert.deepEqual(await texts(".an-list .an-name"), ["ev_e"]);
  assert.equal(await page.locator(".an-count").textContent(), "1");
  await page.getByPlaceholder("Filter events and params").fill("");
  await page.locator(".analytics-view select").selectOption("?");
  assert.deepEqual(await texts(".an-list .an-name"), ["Home"]);
  await page.locator(".an-list .ins-row").click();
  await page.getByText("No params").waitFor();
  await page.locator('[data-action="pause"]').click();
  app.send({ t: "analytics", provider: "?", name: "while-paused" });
  await settle();
  await page.locator('[data-action="pause"]').click();
  app.send({ t: "analytics", provider: "?", name: "after" });
  await page.locator(".an-list .an-name", { hasText: "after" }).waitFor();
  assert.equal(await page.getByText("while-paused").count(), 0);
});

test("Databases: table queries, a quoted name, realm, big integers, history and the disconnected error", async () => {
  app.received.length = 0;
  await tab("database").click();
  await nextOf("db.refresh");
  app.send({ t: "db.list", databases: [{ name: "main", kind: "sqlite", tables: ['we"ird'] }, { name: "r", kind: "realm", tables: ["Item"] }] });
  await page.locator(".db-table").first().waitFor();
  await page.locator(".db-table", { hasText: 'we"ird' }).click();
  const sent = JSON.parse(await nextOf("db.query"));
  assert.deepEqual(Object.keys(sent), ["t", "name", "sql", "id"]);
  assert.equal(sent.name, "main");
  assert.equal(sent.sql, 'SELECT * FROM "we""ird" LIMIT 200');
  assert.match(sent.id, /^q\d+$/);
  await page.getByText("Running…").waitFor();
  app.send(`{"t":"db.result","id":"${sent.id}","columns":["id","name","note"],"rows":[[12345678901234567890,"Ann",null]],"total":1,"ms":4}`);
  const cell = page.locator(".db-table-grid td").first();
  await cell.waitFor();
  assert.equal(await cell.textContent(), "12345678901234567890");
  assert.equal(await cell.evaluate((e) => e.style.color), "rgb(253, 186, 116)");
  assert.equal(await page.locator(".db-summary").textContent(), "1 rows · 4 ms");
  await cell.click({ button: "right" });
  await page.locator(".context-menu").getByText("Copy value").click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "12345678901234567890");
  await cell.click({ button: "right" });
  await page.locator(".context-menu").getByText("Copy row as JSON").click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{\n  "id": 12345678901234567890,\n  "name": "Ann",\n  "note": null\n}');

  const editor = page.locator(".db-editor .code-editor");
  for (let i = 0; i < 2; i++) {
    await editor.fill("SELECT 1");
    await editor.press("Control+Enter");
  }
  assert.deepEqual(await texts(".db-history"), ["SELECT 1", 'SELECT * FROM "we""ird" LIMIT 200']);
  for (let i = 2; i <= 30; i++) {
    await editor.fill(`SELECT ${i}`);
    await editor.press("Meta+Enter");
  }
  const hist = await texts(".db-history");
  assert.equal(hist.length, 30);
  assert.equal(hist[0], "SELECT 30");
  assert.equal(hist[29], "SELECT 1", "the 31st query dropped the oldest");
  // The last query reaches the app before the next step starts from an empty list.
  await app.next((s) => JSON.parse(s).sql === "SELECT 30");
  app.received.length = 0;
  await page.locator(".db-item", { hasText: "r" }).last().click();
  await page.getByText("Realm: Type where <filter>").waitFor();
  await page.locator(".db-table", { hasText: "Item" }).click();
  assert.equal(JSON.parse(await nextOf("db.query")).sql, "Item");
  app.close();
  await page.locator(".device-card.offline", { hasText: "Shop" }).waitFor();
  await page.locator(".db-table", { hasText: "Item" }).click();
  await page.locator(".error-card", { hasText: "The app is not connected" }).waitFor();
});

const WS_CLIENT = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "ws_through_proxy.py");
const PROXY_PORT = 19091;

test("WebSocket through the real proxy: a client's connection is listed under the proxy device with its frames", async () => {
  await page.evaluate((port) => localStorage.setItem("vantrix.proxy", JSON.stringify({ enabled: true, port })), PROXY_PORT);
  await page.reload();
  await page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
  // The proxy may still be binding when the page shows: a refused tunnel is tried again, for a minute at most.
  let out;
  for (const end = Date.now() + 60000; out === undefined; ) {
    try {
      out = (await promisify(execFile)("/usr/bin/python3", [WS_CLIENT, String(PROXY_PORT)], { timeout: 60000 })).stdout;
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  const { url, echoes } = JSON.parse(out);
  assert.deepEqual(echoes, ["hello", '{"n":1}']);
  await page.locator(".device-card", { hasText: "HTTP(S) proxy" }).waitFor();
  await tab("websocket").click();
  await page.locator(".ws-url", { hasText: url.slice("ws://".length) }).waitFor();
  await page.locator(".ws-frame").nth(3).waitFor();
  assert.deepEqual(await texts(".ws-frame .ws-data"), ["hello", "hello", '{"n":1}', '{"n":1}']);
  assert.match(await page.locator(".ws-caption").textContent(), / · 4 · 24 B$/);
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
