// The real page from vantrix-host --serve in Debian's Chromium: the bridge's commands,
// events and shell operations end to end.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder, for playwright-core).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { hostname, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, startHost } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-e2e-"));
let host, context, page, pageAddress;
const problems = [];


before(async () => {
  const started = startHost(join(tmp, "appdata"));
  host = started.child;
  pageAddress = await started.address;
  context = await chromium.launchPersistentContext(join(tmp, "profile"), chromiumOptions());
  await answerService(context);
  page = context.pages()[0] ?? (await context.newPage());
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(pageAddress);
});

after(async () => {
  await context?.close();
  if (host) {
    const exited = new Promise((resolve) => host.on("exit", resolve));
    host.stdin.end();
    assert.equal(await exited, 0, "vantrix-host ends cleanly at the end of its input");
  }
  rmSync(tmp, { recursive: true, force: true });
});

test("the page renders what the core answers, and the token leaves the address", async () => {
  await page.locator(".version-chip").getByText("v0.10.1", { exact: true }).waitFor({ timeout: 30000 });
  assert.ok(!page.url().includes("vx-token"), page.url());
});

test("commands answer and unknown ones reject with the core's text", async () => {
  const r = await page.evaluate(async () => {
    const b = window.__vxBridge;
    const machine = await b.invoke("machine_name");
    const version = await b.invoke("shell:app_version");
    const missing = await b.invoke("no_such_cmd", {}).then(
      (v) => ({ ok: v }),
      (e) => ({ error: e }),
    );
    return { machine, version, missing };
  });
  assert.deepEqual(r, { machine: hostname(), version: "0.10.1", missing: { error: "Command no_such_cmd not found" } });
});

test("events emitted by the core reach listeners in order, and not after unlisten", async () => {
  const seen = await page.evaluate(async () => {
    const b = window.__vxBridge;
    const got = [];
    const off = await b.listen("vx-test", (p) => got.push(p));
    await b.invoke("shell:emit", { event: "vx-test", payload: { n: 1, text: "é\u2028" } });
    await b.invoke("shell:emit", { event: "vx-other", payload: 0 });
    await b.invoke("shell:emit", { event: "vx-test", payload: [2] });
    off();
    await b.invoke("shell:emit", { event: "vx-test", payload: 3 });
    return got;
  });
  assert.deepEqual(seen, [{ n: 1, text: "é\u2028" }, [2]]);
});

test("a reload reconnects with the kept token; a socket without it is refused", async () => {
  await page.reload();
  await page.locator(".version-chip").waitFor({ timeout: 30000 });
  const refused = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/bridge?token=wrong`);
        ws.onopen = () => resolve(false);
        ws.onerror = () => resolve(true);
      }),
  );
  assert.equal(refused, true);
  assert.equal(await page.evaluate(() => window.__vxBridge.invoke("machine_name")), hostname());
});

test("the core delivers in batches of bounded size, the next only once the page has filed the last", async () => {
  const r = await page.evaluate(async () => {
    // A bridge client of its own (it replaces the page's), which confirms each batch a moment late.
    const token = sessionStorage.getItem("vantrix.bridgeToken");
    const ws = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    const N = 3000;
    const pad = "p".repeat(1000);
    const items = [];
    const batches = [];
    let unconfirmed = false;
    let early = 0;
    const done = new Promise((resolve) => {
      ws.onmessage = (ev) => {
        if (unconfirmed) early++;
        unconfirmed = true;
        const batch = JSON.parse(ev.data);
        batches.push({ bytes: new TextEncoder().encode(ev.data).length, count: batch.length });
        items.push(...batch);
        if (items.filter((m) => "id" in m).length === N) resolve();
        setTimeout(() => {
          unconfirmed = false;
          if (ws.readyState === WebSocket.OPEN) ws.send('{"taken":true}');
        }, 20);
      };
    });
    for (let i = 0; i < N; i++) ws.send(JSON.stringify({ id: i + 1, cmd: "shell:emit", args: { event: "flood", payload: { n: i, pad } } }));
    await done;
    ws.close();
    const events = items.filter((m) => m.event === "flood").map((m) => m.payload.n);
    // Each call's answer comes after the event it emitted.
    const late = items.filter((m, at) => "id" in m && items.findIndex((e) => e.payload?.n === m.id - 1) > at).length;
    return { events, answers: items.filter((m) => "id" in m).map((m) => m.id), late, early, batches };
  });
  assert.deepEqual(r.events, Array.from({ length: 3000 }, (_, i) => i));
  assert.deepEqual(r.answers, Array.from({ length: 3000 }, (_, i) => i + 1));
  assert.equal(r.late, 0);
  assert.equal(r.early, 0, "a batch came before the page confirmed the one before it");
  // Within 512 KiB of messages (the brackets and commas aside), and still batches, not single messages.
  const over = r.batches.filter((b) => b.count > 1 && b.bytes - 2 - (b.count - 1) > 512 << 10);
  assert.deepEqual(over, []);
  assert.ok(r.batches.some((b) => b.bytes > 256 << 10), JSON.stringify(r.batches));
  await page.reload();
  await page.locator(".version-chip").waitFor({ timeout: 30000 });
});

test("the entry document's policy forbids inline scripts and connections to other origins", async () => {
  const r = await page.evaluate(async () => {
    // An inline script runs as it is inserted, or the policy reports it refused.
    const violation = new Promise((resolve) => document.addEventListener("securitypolicyviolation", resolve, { once: true }));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.append(s);
    const inlineRefused = window.__inlineRan !== true && (await violation).violatedDirective.startsWith("script-src");
    const otherOrigin = await fetch("http://127.0.0.2:9/").then(
      () => "reached",
      () => "refused",
    );
    return { inlineRefused, otherOrigin };
  });
  assert.deepEqual(r, { inlineRefused: true, otherOrigin: "refused" });
});

test("the page runs under its policy without errors", () => {
  // the refused socket and the policy checks above log errors of their own
  const expected = /token=wrong|127\.0\.0\.2|Content Security Policy/;
  assert.deepEqual(problems.filter((p) => !expected.test(p)), []);
});
