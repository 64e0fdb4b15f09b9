// The assistant's tools against the real core: an MCP client on the endpoint of
// vantrix-host --serve, the page open in Debian's Chromium answering it, a python
// fake app on the device server and the real proxy for the rule tools.
// env: VX_HOST (vantrix-host), VX_APP (vantrix, for its --mcp bridge), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, collectProblems, eventually, FakeApp, startHost, stopHost } from "./support.mjs";

const MCP_PORT = 9898;
const PROXY_PORT = 9192;
const TOKEN = "ab".repeat(24);
const tmp = mkdtempSync(join(tmpdir(), "vx-mcp-"));
const problems = [];
let browser, host, page, app;

function seed([mcpPort, proxyPort, token]) {
  if (sessionStorage.getItem("seeded")) return;
  sessionStorage.setItem("seeded", "1");
  localStorage.setItem("vantrix.mcp", JSON.stringify({ enabled: true, port: mcpPort, token, redact: true }));
  localStorage.setItem("vantrix.proxy", JSON.stringify({ enabled: true, port: proxyPort, ssl: "off" }));
}

let nextId = 1;
/** One JSON-RPC call; answers [HTTP status, parsed body or text]. */
async function rpc(method, params, token = TOKEN) {
  const res = await fetch(`http://127.0.0.1:${MCP_PORT}/mcp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ jsonrpc: "2.0", id: nextId++, method, ...(params === undefined ? {} : { params }) }),
  });
  const body = await res.text();
  return [res.status, res.headers.get("content-type")?.includes("json") ? JSON.parse(body) : body];
}

async function tool(name, args) {
  const [status, answer] = await rpc("tools/call", { name, arguments: args });
  assert.equal(status, 200);
  return answer.result;
}

async function openSection() {
  await page.keyboard.press("Control+,");
  await page.locator('.settings-nav [data-section="mcp"]').click();
}

before(async () => {
  browser = await chromium.launch(chromiumOptions());
  host = startHost(join(tmp, "appdata"));
  const address = await host.address;
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
  await answerService(context);
  await context.addInitScript(seed, [MCP_PORT, PROXY_PORT, TOKEN]);
  page = await context.newPage();
  collectProblems(page, problems);
  await page.goto(address);
  await eventually(async () => assert.equal((await rpc("ping"))[0], 200));
  app = new FakeApp();
  await app.opened;
  app.send({ t: "hello", app: "Shop", platform: "android", device: "Pixel 8", rn: "0.76.1" });
  app.send({ t: "log", level: "info", msg: "login token=s3cr3t done" });
  app.send({ t: "log", level: "error", msg: "boom" });
  const long = "a".repeat(19999) + "😀" + "tail";
  app.send({ t: "net.start", id: "n1", method: "POST", url: "https://api.test/login?api_key=K", headers: { Cookie: "c=1", "X-Trace-Id": "t" }, body: '{"password":"p","user":"u"}' });
  app.send({ t: "net.end", id: "n1", status: 200, ms: 30, size: 20001, body: "b".repeat(20001) });
  app.send({ t: "net.start", id: "n2", method: "GET", url: "https://api.test/long" });
  app.send({ t: "net.end", id: "n2", status: 500, ms: 5, body: long });
  await eventually(async () => assert.equal((await tool("list_requests")).structuredContent.items.length, 2));
});

after(async () => {
  app?.close();
  await browser?.close();
  if (host) await stopHost(host.child);
  rmSync(tmp, { recursive: true, force: true });
});

test("the protocol methods, their errors and the tool list", async () => {
  const [, init] = await rpc("initialize", { protocolVersion: "2024-11-05" });
  assert.equal(init.result.protocolVersion, "2024-11-05");
  assert.equal((await rpc("initialize", {}))[1].result.protocolVersion, "2025-06-18");
  assert.deepEqual((await rpc("ping"))[1].result, {});
  assert.deepEqual((await rpc("resources/list"))[1].result, { resources: [] });
  assert.deepEqual((await rpc("prompts/list"))[1].result, { prompts: [] });
  const tools = (await rpc("tools/list"))[1].result.tools;
  assert.deepEqual(tools.map((t) => t.name), [
    "list_devices", "get_logs", "list_requests", "get_request", "get_errors", "get_state", "get_storage",
    "get_overview", "get_navigation", "list_rules", "create_rule", "delete_rule", "run_command",
  ]);
  assert.deepEqual(tools[10].inputSchema.required, ["action", "url"]);
  assert.equal((await rpc("nope/x"))[1].error.code, -32601);
  const before = await page.evaluate(() => JSON.parse(localStorage.getItem("vantrix.mcp.history") ?? "[]").length);
  assert.deepEqual((await rpc("tools/call", { name: "nope" }))[1].error, { code: -32602, message: "Unknown tool nope" });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("vantrix.mcp.history") ?? "[]").length), before);

  // An assistant that starts the program as a subprocess reaches the same tools.
  const line = JSON.stringify({ jsonrpc: "2.0", id: 42, method: "tools/list" }) + "\n";
  const out = execFileSync(process.env.VX_APP, ["--mcp"], { input: line, env: { ...process.env, APPDATA: join(tmp, "appdata") }, timeout: 30000 });
  const answer = JSON.parse(out.toString().trim());
  assert.equal(answer.id, 42);
  assert.deepEqual(answer.result.tools.map((t) => t.name), tools.map((t) => t.name));
});

test("read tools answer from what the app sent, redacted and clipped", async () => {
  const devices = (await tool("list_devices")).structuredContent.items;
  assert.deepEqual(devices.map((d) => [d.app, d.model, d.reactNative, d.connected]), [["Shop", "Pixel 8", "0.76.1", true]]);
  // The store's own notices of the connection come first.
  const logs = (await tool("get_logs", { device: "pixel" })).structuredContent.items;
  assert.deepEqual(logs.slice(-2).map((l) => [l.level, l.message]), [["info", "login token=[redacted] done"], ["error", "boom"]]);
  assert.equal(logs.length, 4);
  for (const [limit, count] of [[0, 4], [-5, 4], ["x", 4], [0.5, 0], [2.9, 2], [1, 1], [5000, 4]]) {
    assert.equal((await tool("get_logs", { limit })).structuredContent.items.length, count, `limit ${limit}`);
  }
  const [first, second] = (await tool("list_requests")).structuredContent.items;
  assert.equal(first.url, "https://api.test/login?api_key=%5Bredacted%5D");
  const detail = (await tool("get_request", { id: first.id })).structuredContent;
  assert.deepEqual([detail.requestHeaders.Cookie, detail.requestHeaders["X-Trace-Id"]], ["[redacted]", "t"]);
  assert.equal(detail.requestBody, '{"password":"[redacted]","user":"u"}');
  assert.equal(detail.responseBody, "b".repeat(20000) + "… [1 more characters]");
  // The cut would split a surrogate pair: it stops before it and the answer still decodes.
  const cut = (await tool("get_request", { id: second.id })).structuredContent.responseBody;
  assert.equal(cut, "a".repeat(19999) + "… [6 more characters]");
  assert.equal((await tool("get_overview")).structuredContent.requests, 2);

  await openSection();
  await page.locator('[data-row="mcp-redact"]').getByRole("switch").click();
  const plain = (await tool("get_request", { id: first.id })).structuredContent;
  assert.deepEqual([plain.url, plain.requestHeaders.Cookie, plain.requestBody], ["https://api.test/login?api_key=K", "c=1", '{"password":"p","user":"u"}']);
  await page.locator('[data-row="mcp-redact"]').getByRole("switch").click();
  await page.keyboard.press("Escape");
});

test("rule tools drive the real proxy; run_command reaches the app", async () => {
  const created = await tool("create_rule", { action: "mock", url: "/mocked", status: 201, body: "from the assistant" });
  const id = created.structuredContent.created;
  const curl = () =>
    execFileSync("curl", ["-s", "--noproxy", "", "-x", `http://127.0.0.1:${PROXY_PORT}`, "-w", "\n%{http_code}", "http://127.0.0.1:9/mocked"], { timeout: 20000 }).toString();
  await eventually(async () => assert.equal(curl(), "from the assistant\n201"));
  const refused = await tool("create_rule", { action: "mock", url: "/x", status: 200.5 });
  assert.deepEqual([refused.isError, refused.content[0].text], [true, "status must be a whole number from 100 to 599"]);
  assert.deepEqual((await tool("delete_rule", { id })).structuredContent, { deleted: id });
  // Nothing listens on port 9: without the rule the proxy answers its own failure.
  await eventually(async () => assert.notEqual(curl().slice(-3), "201"));

  const sent = await tool("run_command", { name: "vantrix.openURL", arg: "shop://cart" });
  assert.deepEqual(sent.structuredContent, { sent: "vantrix.openURL" });
  await app.next((t) => t === '{"t":"run","name":"vantrix.openURL","arg":"shop://cart"}');

  // The proxy's client, which the curl calls above made a device, runs no commands.
  await page.locator(".device-card", { hasText: "HTTP(S) proxy" }).click();
  const refusedRun = await tool("run_command", { name: "vantrix.openURL" });
  assert.equal(refusedRun.isError, true);
  assert.match(refusedRun.content[0].text, /^The focus device HTTP\(S\) proxy · .+ is a proxy client, which runs no commands$/);
  await page.locator(".device-card", { hasText: "All devices" }).click();
});

test("the section shows the endpoint, its token and the call history", async () => {
  await openSection();
  const heading = page.locator(".settings-body h2");
  assert.deepEqual(
    await heading.evaluate((e) => [e.textContent, getComputedStyle(e).fontSize, getComputedStyle(e).fontWeight]),
    ["AI agents (MCP)", "20px", "600"],
  );
  await eventually(async () => assert.equal(await page.getByTestId("mcp-status").textContent(), `Listening on http://127.0.0.1:${MCP_PORT}/mcp`));
  assert.equal(await page.getByTestId("mcp-token").textContent(), `abab${"•".repeat(20)}abab`);
  assert.equal(
    await page.getByTestId("mcp-snippet").textContent(),
    `claude mcp add --transport http vantrix http://127.0.0.1:${MCP_PORT}/mcp --header "Authorization: Bearer ${"•".repeat(12)}"`,
  );
  const rows = page.locator(".mcp-history tbody tr");
  assert.ok((await rows.count()) > 5);
  const devicesRow = rows.filter({ hasText: "list_devices" }).first();
  assert.equal(await devicesRow.locator("td").nth(2).textContent(), "—");
  const colour = (r) => r.locator("td").nth(1).evaluate((e) => getComputedStyle(e).color);
  assert.equal(await colour(rows.filter({ hasText: "200.5" })), "rgb(239, 68, 68)");
  assert.notEqual(await colour(devicesRow), "rgb(239, 68, 68)");

  // Port: 80 and 1500.5 are ignored, 2000 typed digit by digit is taken.
  const port = page.locator('input[name="mcp-port"]');
  for (const v of ["80", "1500.5"]) {
    await port.fill(v);
    await port.blur();
    assert.equal(await port.inputValue(), String(MCP_PORT));
  }
  await port.click();
  await port.fill("");
  await port.pressSequentially("2000");
  await port.blur();
  assert.equal(await port.inputValue(), "2000");
  await eventually(async () => assert.equal(await page.getByTestId("mcp-status").textContent(), "Listening on http://127.0.0.1:2000/mcp"));
  await port.fill(String(MCP_PORT));
  await port.blur();
  await eventually(async () => assert.equal((await rpc("ping"))[0], 200));

  // A new token shuts the old one out.
  await page.getByRole("button", { name: "Regenerate" }).click();
  await eventually(async () => assert.equal((await rpc("ping"))[0], 401));
  const token = await page.evaluate(() => JSON.parse(localStorage.getItem("vantrix.mcp")).token);
  assert.match(token, /^[0-9a-f]{48}$/);
  assert.equal((await rpc("ping", undefined, token))[0], 200);
  await page.locator(".settings").getByRole("button", { name: "Clear", exact: true }).click();
  assert.equal(await page.locator(".mcp-history").count(), 0);
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
});
