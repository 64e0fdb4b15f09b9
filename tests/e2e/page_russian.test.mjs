// The page in Russian against the real core, with a python fake app filling every
// tab: every word that it shows in Latin letters is the app's own data or a name,
// unit or code, and the Rules toolbar keeps to one row at 1280 × 820.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { hostname, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, collectProblems, startApp, startHost, stopHost } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-russian-"));
const problems = [];
let browser, host, page, app;

const HELLO = { t: "hello", app: "Shop", platform: "ios", device: "iPhone", os: "17", sdk: "rn", rn: "0.76" };
const NOW = Date.now();
const host_ = (id, frame, children = []) => ({ id, name: "View", host: true, frame, children });
const query = (hash, over) => ({ hash, key: [hash], status: "success", fetchStatus: "idle", observers: 1, stale: false, updatedAt: NOW, data: { sku: 1 }, ...over });
const file = (path, size, count) => ({ root: "r", path, size, kind: "image", owner: "Glide", mtime: NOW, count });

// What the app sends; the words of its texts are the app's own data.
const RECORDS = [
  HELLO,
  { t: "log", level: "info", msg: "cart loaded" },
  { t: "log", level: "warn", msg: "slow image" },
  { t: "net.start", id: "n1", method: "GET", url: "https://api.shop.test/items?page=2", headers: { Accept: "application/json" } },
  { t: "net.end", id: "n1", status: 200, ms: 42, size: 15, headers: { "Content-Type": "application/json" }, body: '{"items":[1,2]}' },
  { t: "net.start", id: "n2", method: "POST", url: "https://api.shop.test/checkout", body: "{}" },
  { t: "net.end", id: "n2", status: 503, ms: 7, body: "busy" },
  { t: "ws.open", id: "s1", url: "wss://feed.shop.test/live" },
  { t: "ws.frame", id: "s1", dir: "in", data: '{"price":3}' },
  { t: "ws.frame", id: "s1", dir: "out", data: "ping" },
  { t: "ws.open", id: "s2", url: "wss://chat.shop.test/room" },
  { t: "ws.frame", id: "s2", dir: "in", data: "hey" },
  { t: "ws.state", id: "s2", state: "closed", code: 1000 },
  { t: "error", name: "TypeError", msg: "undefined is not a function", stack: "at render (App.js:12:3)", kind: "fatal" },
  { t: "perf", jsFps: 58, jsLag: 4, commits: 3, heapUsed: 64 * 1048576 },
  { t: "perf", native: { cpu: 12.4, ramMB: 210.6, uiFps: 59.6, janky: 3.26 } },
  {
    t: "layout", screen: { width: 390, height: 844, scale: 3 }, nodes: 4,
    root: { id: "root", name: "Root", host: false, children: [host_("a", [0, 0, 100, 100], [host_("b", [10, 10, 20, 20])]), host_("c", [0, 200, 50, 50])] },
  },
  { t: "state", name: "cart", value: { sku: [1, 2], total: 3 } },
  { t: "redux.action", action: { type: "cart/add" }, ms: 1.25, diff: [{ p: ["total"], o: 2, v: 3 }] },
  {
    t: "nav", path: ["Tabs", "Home"],
    routes: [{ key: "tabs-1", name: "Tabs", navigator: "stack", focused: true, children: [
      { key: "home-1", name: "Home", navigator: "tab", focused: true, params: { sku: 42 } },
      { key: "cart-1", name: "Cart", navigator: "tab" },
    ] }],
  },
  { t: "nav.event", from: "Cart", to: "Home" },
  {
    t: "query.list", queries: [
      query('["todos"]'),
      query('["user"]', { observers: 0, stale: true }),
      query('["feed"]', { status: "error", error: "boom" }),
      query('["more"]', { fetchStatus: "fetching", observers: 2 }),
      query('["wait"]', { status: "pending", observers: 5 }),
    ],
  },
  { t: "storage", name: "AsyncStorage", items: { token: "abc", theme: "dark" } },
  { t: "db.list", databases: [{ name: "main", kind: "sqlite", tables: ["items"] }] },
  {
    t: "cache", total: 21,
    roots: [{ id: "r", name: "Images", path: "/data/cache", size: 6291460, count: 21 }, { id: "e", name: "Thumbs", path: "/data/thumbs", size: 100, count: 1 }],
    files: [file("a.png", 3145728), file("big/b.png", 3145729)],
  },
  { t: "analytics", provider: "firebase", name: "add_to_cart", params: { sku: "sku-1" } },
  { t: "commands", list: [{ name: "logout", title: "Log out" }, { name: "seed", title: "Seed", arg: true }] },
  { t: "plugin", id: "p", title: "Flags", icon: "flag", actions: [{ name: "reset", title: "Reset", arg: true }] },
  { t: "plugin.data", id: "p", value: { enabled: true } },
];

// Rules of every action, stored before the page starts.
const RULES = [
  { id: "r1", enabled: true, name: "Stub items", method: "GET", url: "/items", action: "mock", status: 200, headers: "", body: "[]", delayMs: 0, onRequest: true, onResponse: false, error: "" },
  { id: "r2", enabled: true, name: "Hold checkout", method: "POST", url: "/checkout", action: "breakpoint", status: 200, headers: "", body: "", delayMs: 0, onRequest: true, onResponse: true, error: "" },
  { id: "r3", enabled: false, name: "Slow feed", method: "*", url: "/feed", action: "delay", status: 200, headers: "", body: "", delayMs: 2000, onRequest: true, onResponse: false, error: "" },
  { id: "r4", enabled: true, name: "Drop chat", method: "*", url: "/chat", action: "fail", status: 200, headers: "", body: "", delayMs: 0, onRequest: true, onResponse: false, error: "reset" },
];

// Words written in Latin letters that the page shows as they are in Russian too.
const NAMES = new Set([
  // products, protocols, tools and units
  "Vantrix", "WebSocket", "Layout", "MCP", "HTTP", "HTTPS", "JSON", "URL", "HAR", "React", "RN", "iOS", "Android", "TanStack", "Query",
  "Claude", "Code", "Codex", "Cursor", "VS", "stdio", "Wi", "Fi", "IP", "SSL", "ID", "JS", "CPU", "RAM", "UI", "FPS", "Realm", "SQLite", "sqlite",
  "SDK", "GraphQL", "cURL", "OSLog", "logcat", "adb", "CA", "Authorization", "cookie",
  "B", "KB", "MB", "GB", "ms", "px", "Ctrl", "Shift", "Alt", "Enter", "Esc", "Tab",
  // fonts, and the English language's own name
  "Cascadia", "Mono", "JetBrains", "Fira", "Consolas", "SF", "Menlo", "Source", "Pro", "IBM", "Plex", "DejaVu", "English",
  // the badges of log levels and rule actions
  "LOG", "INFO", "WARN", "ERROR", "DEBUG", "FATAL", "MOCK", "BP", "DELAY", "FAIL",
  // code: methods, query words, JSON literals, JSON-tree labels and the app's API
  "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "SELECT", "FROM", "LIMIT", "Type", "where", "true", "false", "null",
  "queryKey", "data", "frame", "params", "style", "props", "state", "value", "action", "testID", "vantrix", "connect", "trackQueryClient", "queryClient",
]);

// The words of a text in Latin letters. Code quoted in a sentence (URLs, calls,
// dotted names, file extensions, colours), keyboard shortcuts, single letters
// (axes, keys) and tokens that begin with a digit (2xx, 15+) are not words.
const CODE = [
  /\b[a-z]+:\/\/\S+/g, /[\w.]+\([^)]*\)/g, /\b\w+(?:\.\w+)+/g, /(?:^|\s)\.\w+/g, /#[0-9a-fA-F]{3,8}\b/g,
  /\b(?:Ctrl|Shift|Alt)(?:\+[A-Za-z0-9,]+)+/g,
];
const latin = (text) => (text.match(/[A-Za-z0-9]*[A-Za-z][A-Za-z0-9]*/g) ?? []).filter((w) => w.length > 1 && !/^[0-9]/.test(w));
const words = (text) => latin(CODE.reduce((t, re) => t.replace(re, " "), text));

// The words of every text in what the app sent, except its protocol words, and of
// the keys of the values it sent (states, params, headers, storage items).
const PROTOCOL_FIELDS = new Set(["t", "level", "status", "fetchStatus", "state", "dir", "kind", "sdk", "platform"]);
const VALUE_FIELDS = new Set(["value", "params", "data", "headers", "items", "action"]);
function dataWords(value, into = new Set(), field = "", inValue = false) {
  if (typeof value === "string") {
    if (!PROTOCOL_FIELDS.has(field)) for (const w of latin(value)) into.add(w);
  } else if (Array.isArray(value)) {
    for (const v of value) dataWords(v, into, field, inValue);
  } else if (value && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) {
      if (inValue) for (const w of latin(k)) into.add(w);
      dataWords(v, into, k, inValue || VALUE_FIELDS.has(k));
    }
  }
  return into;
}
const DB_ROWS = { columns: ["sku", "name"], rows: [[1, "mug"], [2, "cup"]], total: 2, ms: 4 };
// The computer's name stands in the proxy's texts.
const DATA = dataWords([RECORDS, RULES, DB_ROWS, hostname()]);

// Every text the user can see now, code aside: text nodes, placeholders, tooltips
// and the options of shown lists. Code is what the page marks as such: code
// blocks, editors and its monospaced lines ("mono").
function shownTexts() {
  const shown = (el) =>
    el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0 &&
    !el.closest("pre, code, textarea, .mono");
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n.textContent.trim();
    const el = n.parentElement;
    if (t && el && !el.closest("option, script, style") && shown(el)) out.push(t);
  }
  for (const el of document.querySelectorAll("[placeholder], [title], select")) {
    if (!shown(el)) continue;
    if (el.placeholder) out.push(el.placeholder);
    if (el.title) out.push(el.title);
    if (el.tagName === "SELECT") for (const o of el.options) out.push(o.textContent.trim());
  }
  return out;
}

// Each text shown now with a word in Latin letters that is neither data nor a name,
// once with the first place it was seen.
const seen = new Set();
async function untranslated(where) {
  const found = [];
  for (const t of await page.evaluate(shownTexts)) {
    const odd = words(t).filter((w) => !DATA.has(w) && !NAMES.has(w));
    if (odd.length && !seen.has(t)) found.push(`${where}: ${JSON.stringify(t)} (${odd.join(", ")})`);
    seen.add(t);
  }
  return found;
}

const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

before(async () => {
  browser = await chromium.launch(chromiumOptions());
  host = startHost(join(tmp, "appdata"));
  const address = await host.address;
  // The language comes from the browser: Russian with nothing stored.
  const context = await browser.newContext({ locale: "ru-RU", viewport: { width: 1280, height: 820 } });
  await answerService(context);
  await context.addInitScript((rules) => localStorage.setItem("vantrix.rules", rules), JSON.stringify(RULES));
  page = await context.newPage();
  page.setDefaultTimeout(10000);
  collectProblems(page, problems);
  await page.goto(address);
  await page.locator(".side-foot", { hasText: "9797" }).waitFor({ timeout: 30000 });
  app = startApp();
  await app.opened;
  for (const r of RECORDS) app.send(r);
  await page.locator(".device-card", { hasText: "Shop" }).waitFor();
});

after(async () => {
  app?.child.kill();
  await browser?.close();
  if (host) await stopHost(host.child);
  rmSync(tmp, { recursive: true, force: true });
});

test("every tab and settings section shows its own texts in Russian", async () => {
  const found = [];
  // A tab, what to wait for once it shows its data, what to click to open its details,
  // and counts it must show with their Russian plural forms.
  const tabs = [
    ["overview", ".stat-value"],
    ["logs", "text=cart loaded"],
    ["network", '.net-row[data-id$=":n2"]', ['.net-row[data-id$=":n1"]']],
    ["websocket", "text=chat.shop.test/room", ["text=feed.shop.test/live", "text=ping"]],
    ["rules", "text=Hold checkout"],
    ["errors", "text=undefined is not a function", ["text=undefined is not a function"]],
    ["performance", ".stat-value"],
    ["layout", ".layout-row", [".layout-row >> nth=1"], ["4 представления"]],
    ["state", "text=cart:"],
    ["navigation", "text=Tabs › Home", ["text=Cart"]],
    ["queries", 'text=["feed"]', ['text=["feed"]', 'text=["more"]'], ["успешно · загрузка · 2 наблюдателя"]],
    ["storage", "text=theme", ["text=theme"]],
    ["database", "text=items", ["text=items"], ["2 строки · 4 мс"]],
    ["cache", ".cache-total", [], ["21 файл в кэше", "21 файл", "1 файл", "Показаны самые большие файлы: 2 из 21"]],
    ["analytics", "text=add_to_cart", ["text=add_to_cart"]],
    ["push", ".push-view"],
    ["commands", "text=Log out"],
    ["plugin:p", "text=Flags"],
  ];
  for (const [id, ready, clicks = [], counts = []] of tabs) {
    await page.locator(`.side-item[data-tab="${id}"]`).click();
    await page.locator(ready).first().waitFor();
    for (const c of clicks) {
      if (id === "database") {
        await page.locator(".db-table", { hasText: "items" }).click();
        const sent = JSON.parse(await app.next((s) => JSON.parse(s).t === "db.query"));
        app.send({ t: "db.result", id: sent.id, ...DB_ROWS });
        await page.locator(".db-summary").waitFor();
        continue;
      }
      await page.locator(c).first().click();
    }
    await settle();
    found.push(...(await untranslated(id)));
    for (const t of counts) if ((await page.getByText(t, { exact: true }).count()) === 0) found.push(`${id}: no "${t}"`);
  }

  // The rule editor, for each action.
  await page.locator('.side-item[data-tab="rules"]').click();
  for (const action of ["Подмена ответа", "Точка останова", "Задержка", "Ошибка"]) {
    await page.locator(".rules-view .filter-bar .btn", { hasText: action }).click();
    await page.locator(".modal").waitFor();
    found.push(...(await untranslated(`rule editor ${action}`)));
    await page.keyboard.press("Escape");
    await page.locator(".modal").waitFor({ state: "detached" });
  }

  // A breakpoint held in each phase.
  for (const phase of ["request", "response"]) {
    app.send({
      t: "bp.hit", id: `bp-${phase}`, phase,
      request: { method: "POST", url: "https://api.shop.test/checkout", headers: {}, body: "{}" },
      response: { status: 201, headers: {}, body: "{}" },
    });
    const dialog = page.locator(".modal", { hasText: "Точка останова" });
    await dialog.waitFor();
    found.push(...(await untranslated(`breakpoint ${phase}`)));
    await dialog.getByRole("button", { name: "Продолжить", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
  }

  await page.keyboard.press("Control+,");
  for (const section of ["proxy", "appearance", "updates", "mcp"]) {
    await page.locator(`.settings-nav [data-section="${section}"]`).click();
    await settle();
    found.push(...(await untranslated(`settings ${section}`)));
  }
  await page.keyboard.press("Escape");
  assert.deepEqual(found, [], `texts left in English or counts in the wrong form:\n${found.join("\n")}`);
  assert.deepEqual(problems, []);
});

test("the Rules toolbar keeps to one row at 1280 × 820", async () => {
  await page.locator('.side-item[data-tab="rules"]').click();
  const bar = page.locator(".rules-view .filter-bar");
  // One row: every item overlaps every other vertically.
  const rects = await bar.evaluate((el) => [...el.children].map((c) => c.getBoundingClientRect()).filter((r) => r.height > 0).map((r) => [r.top, r.bottom]));
  assert.ok(Math.max(...rects.map((r) => r[0])) < Math.min(...rects.map((r) => r[1])), `items at ${JSON.stringify(rects)}`);
  assert.match(await bar.textContent(), /Ошибка/);
});
