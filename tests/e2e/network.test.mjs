// The Network and Rules tabs, HAR export and breakpoints against the real core:
// vantrix-host --serve --save-path in Debian's Chromium, a python fake app, the
// real proxy (enabled through stored settings), curl and a python echo server.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium, chromiumOptions, eventually, FakeApp, startHost } from "./support.mjs";

const ECHO = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "echo_server.py");
const PROXY_PORT = 9191;
const tmp = mkdtempSync(join(tmpdir(), "vx-net-"));
const harPath = join(tmp, "out.har");
const children = [];
let browser, page, app, echoPort;

const HELLO = { t: "hello", app: "Shop", platform: "android", device: "Pixel" };
const SEEDED = JSON.stringify([{ id: "s1", url: "/seeded", status: 418, body: "seeded" }, null]);

function seed(rules) {
  // Only on the first load: a reload must show what the page itself stored.
  if (sessionStorage.getItem("seeded")) return;
  sessionStorage.setItem("seeded", "1");
  localStorage.setItem("vantrix.proxy", JSON.stringify({ enabled: true, port: 9191, ssl: "off" }));
  localStorage.setItem("vantrix.rules", rules);
}

async function openPage(address, rules) {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
  if (rules !== undefined) await context.addInitScript(seed, rules);
  const p = await context.newPage();
  await p.goto(address);
  return p;
}

function startEcho() {
  const child = spawn("/usr/bin/python3", [ECHO], { stdio: ["pipe", "pipe", "inherit"] });
  children.push(child);
  return new Promise((resolve) => child.stdout.once("data", (d) => resolve(Number(String(d).trim()))));
}

/** curl through the proxy: [status, body]. */
function viaProxy(path) {
  const out = execFileSync("curl", ["-s", "--noproxy", "", "-x", `http://127.0.0.1:${PROXY_PORT}`, "-w", "\n%{http_code}", `http://127.0.0.1:${echoPort}${path}`], {
    timeout: 20000,
  }).toString();
  const nl = out.lastIndexOf("\n");
  return [Number(out.slice(nl + 1)), out.slice(0, nl)];
}

const rows = () => page.locator(".net-list .net-row");
const rowTexts = () => rows().evaluateAll((els) => els.map((e) => [...e.children].slice(1, 6).map((c) => c.textContent).join("|")));
const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);
const kind = (name) => page.locator(".network-view .segmented").first().getByRole("button", { name, exact: true });
const colourOf = (loc) => loc.evaluate((e) => getComputedStyle(e).color);

before(async () => {
  browser = await chromium.launch(chromiumOptions());
  echoPort = await startEcho();
  const { child, address } = startHost(join(tmp, "app"), { args: ["--save-path", harPath] });
  children.push(child);
  page = await openPage(await address, SEEDED);
  await page.locator(".side-foot").getByText("Listening on port 9797").waitFor({ timeout: 30000 });
  app = new FakeApp();
  children.push(app.child);
  await app.opened;
  app.send(HELLO);
  await app.next((t) => t.startsWith('{"t":"rules"'));
});

after(async () => {
  for (const c of children) c.kill();
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

test("rules load from storage; one deleted before any proxy client never answers", async () => {
  await tab("rules").click();
  const cards = page.locator(".rule-card");
  await eventually(async () => assert.equal(await cards.count(), 2));
  assert.deepEqual(await page.locator(".rule-title").allTextContents(), ["/seeded", "Any URL"]);
  assert.deepEqual(await page.locator(".rule-summary").allTextContents(), ["→ 418", "→ 200"]);
  await cards.nth(0).locator(".icon-btn.danger").click();
  await cards.nth(0).locator(".icon-btn.danger").click();
  await eventually(async () => assert.equal(await cards.count(), 0));
  const [status, body] = viaProxy("/seeded");
  assert.equal(status, 200);
  assert.equal(JSON.parse(body).path, "/seeded");
});

test("rows, pills, filters, sort and a selection that survives a filter", async () => {
  await tab("network").click();
  const recs = [
    { t: "net.start", id: "n1", method: "GET", url: "https://api.test/users?x=1" },
    { t: "net.start", id: "n2", method: "POST", url: "https://api.test/login", body: "{}" },
    { t: "net.end", id: "n2", status: 0 },
    { t: "net.start", id: "n3", method: "GET", url: "https://api.test:8443/a#frag" },
    { t: "net.end", id: "n3", status: 204, error: "reset", ms: 1234, size: 1536 },
    { t: "net.start", id: "n4", method: "DELETE", url: "https://api.test/b", action: "mock" },
    { t: "net.end", id: "n4", status: 200, ms: 12.4, size: 10 },
    { t: "net.start", id: "n5", method: "POST", url: "https://api.test/graphql", body: '{"operationName":"GetUser","query":"query GetUser{u}"}' },
  ];
  for (const r of recs) app.send(r);
  const want = ["…|GET|api.test/users?x=1||", "0|POST|api.test/login||", "204|GET|api.test:8443/a|1.23 s|1.5 KB",
    "200|DELETE|MOCKapi.test/b|12 ms|10 B", "…|POST|GetUserapi.test/graphql||"];
  await eventually(async () => assert.deepEqual((await rowTexts()).filter((t) => t.includes("api.test")), want));

  const row = (id) => page.locator(`.net-row[data-id$=":${id}"]`);
  assert.equal(await colourOf(row("n3").locator(".pill").first()), "rgb(34, 197, 94)");
  assert.equal(await colourOf(row("n3").locator(".net-short")), "rgb(239, 68, 68)");
  assert.equal(await colourOf(row("n2").locator(".pill").first()), "rgb(239, 68, 68)");
  assert.notEqual(await colourOf(row("n1").locator(".pill").first()), "rgb(34, 197, 94)");

  const shownIds = async () => (await rows().evaluateAll((els) => els.map((e) => e.dataset.id.split(":").pop()))).filter((id) => /^n\d$/.test(id));
  await kind("Errors").click();
  await eventually(async () => assert.deepEqual(await shownIds(), ["n2", "n3"]));
  await kind("Rules").click();
  await eventually(async () => assert.deepEqual(await shownIds(), ["n4"]));
  await kind("GraphQL").click();
  await eventually(async () => assert.deepEqual(await shownIds(), ["n5"]));
  await kind("All").click();
  await page.locator(".net-method").selectOption("DELETE");
  await eventually(async () => assert.deepEqual(await shownIds(), ["n4"]));
  await page.locator(".net-method").selectOption("");
  await page.getByRole("button", { name: "Size", exact: true }).click();
  await eventually(async () => assert.deepEqual(await shownIds(), ["n3", "n4", "n1", "n2", "n5"]));
  assert.ok(await page.getByRole("button", { name: "Size ↓" }).isVisible());
  await page.getByRole("button", { name: "Size ↓" }).click();
  await eventually(async () => assert.deepEqual(await shownIds(), ["n1", "n2", "n5", "n4", "n3"]));

  await row("n3").click();
  await page.locator(".search input").fill("users");
  await eventually(async () => assert.deepEqual(await shownIds(), ["n1"]));
  assert.equal(await page.locator(".net-detail-url").textContent(), "https://api.test:8443/a#frag");
  assert.equal(await page.locator(".net-detail-error").textContent(), "reset");
  await page.locator(".search-clear").click();
});

test("Repeat and Send deliver net.repeat to the entry's own device", async () => {
  app.send({ t: "net.start", id: "r", method: "PROPFIND", url: "https://api.test/r", headers: { b: "2", A: "1" }, body: '{"n":12345678901234567890}' });
  const row = page.locator('.net-row[data-id$=":r"]');
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Repeat", exact: true }).click();
  const want = '{"t":"net.repeat","method":"PROPFIND","url":"https://api.test/r","headers":{"b":"2","A":"1"},"body":"{\\"n\\":12345678901234567890}"}';
  await app.next((t) => t === want);
  app.received.length = 0;
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Edit and repeat…" }).click();
  const dialog = page.getByRole("dialog");
  assert.equal(await dialog.locator("select").inputValue(), "PROPFIND");
  await dialog.getByRole("button", { name: "Send" }).click();
  await app.next((t) => t === want);
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Edit and repeat…" }).click();
  await dialog.locator("select").selectOption("PUT");
  await dialog.locator("textarea").nth(1).fill("plain");
  await dialog.getByRole("button", { name: "Send" }).click();
  await app.next((t) => t === '{"t":"net.repeat","method":"PUT","url":"https://api.test/r","headers":{"b":"2","A":"1"},"body":"plain"}');
});

test("Copy as cURL reproduces hostile values when run by sh", async () => {
  const url = `http://127.0.0.1:${echoPort}/p?q='$(touch%20pwned)'&x="y"`;
  const headers = { "X-Quote": "it's \"$(id)\" `uname`", "x-lower": "$HOME" };
  const body = "line1\n'$(touch pwned)'\nline3";
  app.send({ t: "net.start", id: "c", method: "POST", url, headers, body });
  app.send({ t: "net.start", id: "d", method: "GET", url: "-http://127.0.0.1/x" });
  await page.locator('.net-row[data-id$=":c"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "Copy as cURL" }).click();
  const cmd = await eventually(async () => {
    const t = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(t.startsWith("curl -X POST"));
    return t;
  });
  const echoed = JSON.parse(execFileSync("sh", ["-c", cmd.replace(/^curl /, "curl -s --noproxy '*' ")], { cwd: tmp, timeout: 20000 }).toString());
  assert.equal(echoed.method, "POST");
  assert.equal(echoed.path, url.slice(url.indexOf("/p")));
  assert.deepEqual(echoed.headers.filter(([n]) => n.toLowerCase().startsWith("x-")), [["X-Quote", headers["X-Quote"]], ["x-lower", "$HOME"]]);
  assert.equal(echoed.body, body);
  assert.equal(existsSync(join(tmp, "pwned")), false);

  await page.locator('.net-row[data-id$=":d"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "Copy as cURL" }).click();
  const dash = await eventually(async () => {
    const t = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(t.includes("-http"));
    return t;
  });
  // A stand-in curl prints its arguments: the URL stays one word behind --url.
  const argv = execFileSync("sh", ["-c", `curl() { printf '%s\\n' "$@"; }; ${dash}`]).toString().split("\n");
  assert.deepEqual(argv.slice(0, 4), ["-X", "GET", "--url", "-http://127.0.0.1/x"]);
});

test("the saved HAR as python3 reads it", async () => {
  await page.locator(".search input").fill("api.test/login");
  await page.locator(".network-view .btn", { hasText: "HAR" }).click();
  await eventually(() => assert.ok(existsSync(harPath)));
  const summary = execFileSync("/usr/bin/python3", ["-c", `
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
e = d["log"]["entries"][0]
print(json.dumps([list(d["log"]), list(e), list(e["request"]), list(e["response"]["content"]), e["request"]["bodySize"], e["request"].get("postData"), e["response"]["bodySize"], len(d["log"]["entries"])]))
`, harPath]).toString();
  assert.deepEqual(JSON.parse(summary), [
    ["version", "creator", "entries"],
    ["startedDateTime", "time", "request", "response", "cache", "timings"],
    ["method", "url", "httpVersion", "headers", "queryString", "cookies", "headersSize", "bodySize", "postData"],
    ["size", "mimeType", "text"],
    2, { mimeType: "application/json", text: "{}" }, -1, 1,
  ]);
  assert.ok(!readFileSync(harPath, "utf8").endsWith("\n"));
  await page.locator(".search-clear").click();
});

test("a HAR export that cannot be written, and rules that cannot be stored, say so", async () => {
  const dir = join(tmp, "a-folder");
  mkdirSync(dir);
  const { child, address } = startHost(join(tmp, "other"), { args: ["--save-path", dir] });
  children.push(child);
  const p = await openPage(await address);
  await p.locator(".shell").waitFor();
  await p.keyboard.press("Control+Shift+E");
  const line = p.locator(".session-error");
  await eventually(async () => assert.match(await line.textContent(), /^Could not save the file: .+/));

  await p.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === "vantrix.rules") throw new DOMException("full", "QuotaExceededError");
      return setItem.call(this, key, value);
    };
  });
  await p.locator('.side-item[data-tab="rules"]').click();
  await p.getByRole("button", { name: "Delay" }).click();
  await p.getByRole("dialog").locator(".field.mono").fill("/slow");
  await p.getByRole("dialog").getByRole("button", { name: "Save" }).click();
  assert.equal(await p.locator(".rule-summary").textContent(), "+2000 ms");
  assert.match(await p.locator(".rules-save-error").textContent(), /will be lost when Vantrix restarts/);
  await p.context().close();
});

test("a mock rule from a proxied response answers curl; switch, reorder and delete act at once", async () => {
  viaProxy("/mock-me");
  // Only once answered: a pending row moves when its size comes (the list is sorted by size), and
  // a click acts on the entry a row shows at that moment.
  const row = page.locator(".net-row", { hasText: "/mock-me" }).filter({ has: page.locator(".pill", { hasText: "200" }) });
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Mock this response…" }).click();
  const dialog = page.getByRole("dialog");
  assert.equal(await dialog.locator(".modal-head").textContent(), "New rule");
  await dialog.locator('input[inputmode="numeric"]').fill("201.7");
  await dialog.locator("textarea").nth(1).fill("mocked ✓ \"body\"");
  await dialog.getByRole("button", { name: "Save" }).click();
  await eventually(() => assert.deepEqual(viaProxy("/mock-me"), [201, "mocked ✓ \"body\""]));
  await tab("network").click();
  await eventually(async () => assert.ok((await page.locator(".net-row", { hasText: "/mock-me" }).allTextContents()).some((t) => t.includes("MOCK"))));

  await tab("rules").click();
  const cards = page.locator(".rule-card");
  await cards.nth(0).getByRole("switch").click();
  await eventually(() => assert.equal(viaProxy("/mock-me")[0], 200));
  await cards.nth(0).getByRole("switch").click();
  await page.getByRole("button", { name: "Mock response" }).click();
  await dialog.locator(".field.mono").fill("/mock-me");
  await dialog.locator('input[inputmode="numeric"]').fill("299");
  await dialog.getByRole("button", { name: "Save" }).click();
  await eventually(() => assert.equal(viaProxy("/mock-me")[0], 201));
  await cards.nth(1).dragTo(cards.nth(0));
  await eventually(() => assert.equal(viaProxy("/mock-me")[0], 299));
  await cards.nth(0).locator(".icon-btn.danger").click();
  await eventually(() => assert.equal(viaProxy("/mock-me")[0], 201));

  await page.reload();
  await tab("rules").click();
  await eventually(async () => assert.deepEqual(await page.locator(".rule-summary").allTextContents(), ["→ 201"]));
  await page.locator(".rule-card .icon-btn.danger").click();
  app.close();
  app = new FakeApp();
  children.push(app.child);
  await app.opened;
  app.send(HELLO);
  await app.next((t) => t === '{"t":"rules","list":[]}');
});

test("breakpoints: originals back untouched, edits as typed, abort, resume all, the queue's bound", async () => {
  const hit = (id, phase = "request") => ({
    t: "bp.hit", id, phase,
    request: { method: "post", url: "https://api.test/bp", headers: { z: "1", a: "2" }, body: '{"n":12345678901234567890,"b":1,"a":2}' },
    response: { status: 201, headers: { "X-Z": "z", "X-A": "a" }, body: '{"n":12345678901234567890,"b":1.0,"a":2}' },
  });
  const dialog = page.locator(".modal", { hasText: "Breakpoint" });
  const resumed = (id) => app.next((t) => t.startsWith(`{"t":"bp.resume","id":"${id}"`));

  app.send(hit("1", "response"));
  await dialog.waitFor();
  assert.ok((await dialog.locator("textarea").nth(1).inputValue()).includes('"a": 2,\n  "b": 1.0,'));
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.ok(await dialog.isVisible());
  await dialog.getByRole("button", { name: "Continue" }).click();
  assert.equal(await resumed("1"), '{"t":"bp.resume","id":"1","phase":"response","response":{"status":201,"headers":{"X-Z":"z","X-A":"a"},"body":"{\\"n\\":12345678901234567890,\\"b\\":1.0,\\"a\\":2}"}}');

  app.send(hit("2"));
  await dialog.locator(".field.mono").first().fill("put");
  await dialog.locator("textarea").nth(1).fill("edited");
  await dialog.getByRole("button", { name: "Continue" }).click();
  assert.equal(await resumed("2"), '{"t":"bp.resume","id":"2","phase":"request","request":{"method":"PUT","url":"https://api.test/bp","headers":{"z":"1","a":"2"},"body":"edited"}}');

  app.send(hit("3"));
  await dialog.getByRole("button", { name: "Abort" }).click();
  assert.equal(await resumed("3"), '{"t":"bp.resume","id":"3","phase":"request","abort":true}');

  for (const id of ["a", "b", "c", "a"]) app.send(hit(id));
  await eventually(async () => assert.equal(await dialog.locator(".bp-title .muted").textContent(), "2 more waiting"));
  app.received.length = 0;
  await dialog.getByRole("button", { name: "Resume all" }).click();
  await resumed("a");
  assert.deepEqual(app.received.map((t) => JSON.parse(t).id), ["b", "c", "a"]);
  await dialog.waitFor({ state: "hidden" });

  const lines = [];
  for (let i = 0; i < 1001; i++) lines.push(JSON.stringify(hit(`q${i}`)));
  app.received.length = 0;
  app.send(lines.join("\n"));
  assert.match(await resumed("q1000"), /"body":"\{\\"n\\":12345678901234567890,\\"b\\":1,\\"a\\":2\}"/);
  await eventually(async () => assert.equal(await dialog.locator(".bp-title .muted").textContent(), "999 more waiting"));
  assert.equal(app.received.length, 1);

  // The device going away moves the dialog on: here it closes.
  app.close();
  await dialog.waitFor({ state: "hidden", timeout: 20000 });
});

test("Repeat of an offline device's entry sends nothing", async () => {
  await tab("network").click();
  const gone = new FakeApp();
  children.push(gone.child);
  await gone.opened;
  gone.send(HELLO);
  gone.send({ t: "net.start", id: "r2", method: "GET", url: "https://api.test/r2" });
  await page.locator('.net-row[data-id$=":r2"]').waitFor();
  gone.close();
  await page.locator(".device-card.offline").filter({ hasText: "Shop" }).waitFor();
  app = new FakeApp();
  children.push(app.child);
  await app.opened;
  app.send({ ...HELLO, device: "Other" });
  app.send({ t: "net.start", id: "o", method: "GET", url: "https://other.test/o" });
  const repeat = async (id) => {
    await page.locator(`.net-row[data-id$=":${id}"]`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Repeat", exact: true }).click();
  };
  await repeat("r2");
  await repeat("o");
  await app.next((t) => t.includes('"url":"https://other.test/o"'));
  assert.deepEqual(app.received.filter((t) => t.startsWith('{"t":"net.repeat"')), ['{"t":"net.repeat","method":"GET","url":"https://other.test/o","headers":{},"body":""}']);
});

test("a full list draws only the rows in view, 26 px apart, and holds the row being read while the oldest go", async () => {
  const send = (from, to) => {
    let batch = "";
    for (let i = from; i <= to; i++) {
      batch += JSON.stringify({ t: "net.start", id: `L${i}`, method: "GET", url: `https://long.test/i/${i}` }) + "\n";
      batch += JSON.stringify({ t: "net.end", id: `L${i}`, status: 200, ms: i % 50, size: i }) + "\n";
    }
    app.child.stdin.write(batch);
  };
  const list = page.locator(".net-list");
  const view = () =>
    list.evaluate((el) => {
      const top = el.getBoundingClientRect().top;
      const drawn = [...el.querySelectorAll(".net-row")].map((r) => ({ id: r.dataset.id.split(":").pop(), y: r.getBoundingClientRect().top - top }));
      const first = drawn.find((r) => r.y + 26 > 0);
      return { drawn, first, scrollTop: el.scrollTop, height: el.clientHeight, full: el.scrollHeight };
    });
  send(1, 1500);
  // The cap holds 1,500: every earlier entry is gone and L1 is the oldest.
  await eventually(async () => {
    const v = await view();
    assert.equal(v.full, 1500 * 26);
    assert.equal(v.first.id, "L1");
  });
  let v = await view();
  assert.ok(v.drawn.length <= Math.ceil(v.height / 26) + 9, `${v.drawn.length} rows drawn for ${v.height} px`);
  assert.ok(v.drawn.every((r, i) => i === 0 || r.y - v.drawn[i - 1].y === 26));

  await list.evaluate((el) => (el.scrollTop = 700 * 26 + 7));
  await eventually(async () => assert.deepEqual((await view()).first, { id: "L701", y: -7 }));
  send(1501, 1600);
  await eventually(async () => assert.equal((await view()).scrollTop, 600 * 26 + 7));
  v = await view();
  assert.deepEqual(v.first, { id: "L701", y: -7 });
  assert.ok(v.drawn.every((r, i) => i === 0 || r.y - v.drawn[i - 1].y === 26));
  await list.evaluate((el) => (el.scrollTop = 0));
  await eventually(async () => assert.deepEqual((await view()).first, { id: "L101", y: 0 }));
});

test("at 960 × 560 with the details open the URL keeps its room", async () => {
  await page.setViewportSize({ width: 960, height: 560 });
  try {
    await page.locator('.net-row[data-id$=":L101"]').click();
    await page.locator(".net-detail-pane").waitFor();
    const url = await page.locator('.net-row[data-id$=":L102"] .net-short').evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(url >= 120, `the URL column is ${url} px wide`);
    assert.ok(await page.locator(".net-heads").getByText("URL", { exact: true }).isVisible());
    assert.equal(await page.locator(".net-heads").getByRole("button", { name: "Duration" }).isVisible(), false);
  } finally {
    await page.setViewportSize({ width: 1400, height: 860 });
  }
});

test("a click or a right-click on a row while the list turns over acts on the entry the row shows then", async () => {
  const time = page.locator(".net-heads .net-head").first();
  await eventually(async () => {
    if (!(await time.textContent()).endsWith("↓")) await time.click();
    assert.equal(await time.textContent(), "Time ↓");
  });
  await page.locator(".net-list").evaluate((el) => (el.scrollTop = 0));
  // What each click found under the pointer, noted before the page's own handlers run.
  await page.evaluate(() => {
    window.underPointer = [];
    for (const type of ["click", "contextmenu"])
      addEventListener(type, (e) => window.underPointer.push(e.target.closest(".net-row[data-id]")?.dataset.id), true);
  });
  const urlOf = (id) => `https://turn.test/t/${id.split(":").pop()}`;
  const lastUnderPointer = () => page.evaluate(() => window.underPointer.at(-1));
  // Newest first: every batch pushes the rows in view down, so the row elements show other entries.
  // Slow enough that a clicked entry stays among the 1,500 kept for the rest of the test.
  let n = 0;
  const feed = setInterval(() => {
    let batch = "";
    for (let k = 0; k < 5; k++, n++) batch += JSON.stringify({ t: "net.start", id: `T${n}`, method: "GET", url: urlOf(`T${n}`) }) + "\n";
    app.child.stdin.write(batch);
  }, 50);
  try {
    await eventually(async () => assert.ok(n > 50 && (await rows().first().textContent()).includes("turn.test")));
    for (let round = 0; round < 4; round++) {
      await rows().nth(2 + round).click();
      const clicked = await lastUnderPointer();
      assert.match(clicked, /:T\d+$/);
      await eventually(async () => assert.equal(await page.locator(".net-detail-url").textContent(), urlOf(clicked)));

      await rows().nth(6 + round).click({ button: "right" });
      const menuOf = await lastUnderPointer();
      await page.getByRole("menuitem", { name: "Copy URL" }).click();
      await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), urlOf(menuOf)));
      assert.equal(await page.locator(".net-detail-url").textContent(), urlOf(menuOf));
    }
  } finally {
    clearInterval(feed);
  }
});
