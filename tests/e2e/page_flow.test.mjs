// A page that stops reading slows the traffic instead of filling the core's memory: the
// real page in Debian's Chromium, paused in its debugger, while the proxy carries kept-alive
// requests and apps send 1 MiB texts; once it runs again every record arrives, in order.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { once } from "node:events";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, collectProblems, eventually, startHost, stopHost } from "./support.mjs";

// The core's budget for records waiting for the page, and what the test allows beyond it
// (the batch being written, a frame or request per connection, the sanitizers' own heap).
const BUDGET = 16 << 20;
const ALLOWANCE = 2 * BUDGET + (56 << 20);
const PROXY_PORT = 9193;
const APPS = 4;
const BODY = Buffer.alloc(32 << 10, "u");
const PAD = "x".repeat(1 << 20);

const tmp = mkdtempSync(join(tmpdir(), "vx-flow-"));
const problems = [];
let browser, host, page, upstream;
const apps = [];

function seed(port) {
  localStorage.setItem("vantrix.proxy", JSON.stringify({ enabled: true, port, ssl: "off" }));
}

function rss(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) * 1024;
}

/** Samples the RSS of `pid` every 50 ms; `growth()` stops and answers the peak over the first sample. */
function peakRss(pid) {
  const base = rss(pid);
  let peak = base;
  const timer = setInterval(() => (peak = Math.max(peak, rss(pid))), 50);
  return () => {
    clearInterval(timer);
    return peak - base;
  };
}

/** Kept-alive GETs through the proxy until `load.stopped` (or `most` of them); counts each as it is sent. */
async function proxiedClient(target, load, sent, most = Infinity) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  try {
    for (let i = 0; i < most && !load.stopped; i++) {
      sent.count++;
      await new Promise((resolve, reject) => {
        const req = http.get({ host: "127.0.0.1", port: PROXY_PORT, path: target, agent, headers: { Host: new URL(target).host } }, (res) => {
          res.on("data", () => {});
          res.on("end", resolve);
          res.on("error", reject);
        });
        req.on("error", reject);
      });
    }
  } finally {
    agent.destroy();
  }
}

/** A masked text frame with the all-zero key, so the payload goes as is. */
function textFrame(text) {
  const payload = Buffer.from(text);
  const n = payload.length;
  let head;
  if (n < 126) head = Buffer.from([0x81, 0x80 | n]);
  else if (n < 65536) head = Buffer.from([0x81, 0x80 | 126, n >> 8, n & 255]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, Buffer.alloc(4), payload]);
}

/** An app on the device port that writes frames as fast as TCP takes them. */
async function openApp() {
  const sock = net.connect(9797, "127.0.0.1");
  await once(sock, "connect");
  sock.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:9797\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  let head = "";
  while (!head.includes("\r\n\r\n")) head += (await once(sock, "data"))[0].toString("latin1");
  assert.match(head, /^HTTP\/1\.1 101/);
  sock.on("data", () => {}); // what the core sends the app is not looked at
  return sock;
}

/** App `k`'s 1 MiB log texts, numbered from 0, until `load.stopped`; `written[k]` counts them. */
async function sendTexts(sock, k, load, written) {
  while (!load.stopped) {
    const n = written[k];
    if (!sock.write(textFrame(JSON.stringify({ t: "log", level: "info", k, n, msg: PAD })))) await once(sock, "drain");
    written[k] = n + 1;
  }
  return written[k];
}

/** Waits until `offered()` passes the budget, then until it stops growing (the core holds the senders
 *  back) or passes what a core keeping everything could not hold within the allowance; then stops the
 *  load. The bounds are a hang's: a slow machine only waits longer. */
async function loadUntilHeld(offered, load, stallMs = 2000) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const end = Date.now() + 120000;
  while (offered() <= BUDGET) {
    assert.ok(Date.now() < end, `the senders did not pass the budget: ${offered()} bytes`);
    await sleep(50);
  }
  let last = offered();
  let since = Date.now();
  while (offered() <= BUDGET + ALLOWANCE && Date.now() - since < stallMs) {
    assert.ok(Date.now() < end + 120000, "the senders neither stopped nor finished");
    await sleep(50);
    if (offered() !== last) [last, since] = [offered(), Date.now()];
  }
  load.stopped = true;
}

before(async () => {
  upstream = http.createServer({ keepAlive: true }, (req, res) => {
    res.writeHead(200, { "Content-Type": "text/plain", "Content-Length": BODY.length });
    res.end(BODY);
  });
  upstream.listen(0, "127.0.0.1");
  await once(upstream, "listening");
  browser = await chromium.launch(chromiumOptions());
  // A short quarantine, so that freed memory is reused and RSS shows what is held.
  const asan = process.env.ASAN_OPTIONS ? process.env.ASAN_OPTIONS + ":" : "";
  host = startHost(join(tmp, "appdata"), { env: { ASAN_OPTIONS: asan + "quarantine_size_mb=16:thread_local_quarantine_size_kb=64" } });
  const address = await host.address;
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 } });
  await answerService(context);
  await context.addInitScript(seed, PROXY_PORT);
  page = await context.newPage();
  collectProblems(page, problems);
  await page.goto(address);
  await page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
});

after(async () => {
  for (const a of apps) a.destroy();
  await browser?.close();
  if (host) await stopHost(host.child);
  upstream?.close();
  rmSync(tmp, { recursive: true, force: true });
});

test("a paused page holds the proxy and the apps back; once it runs every record arrives in order", async () => {
  const target = `http://127.0.0.1:${upstream.address().port}/load`;
  // What the page takes from its bridge, beside its store: the order of each app's texts and
  // of each exchange's records (kept small: numbers and ids only).
  await page.evaluate(async (count) => {
    const seen = { hellos: 0, texts: Array.from({ length: count }, () => []), started: new Set(), ends: [], early: [] };
    window.__flow = seen;
    await window.__vxBridge.listen("vx-message", (p) => {
      const rec = JSON.parse(p.text);
      if (rec.t === "hello" && rec.app === "Flood") seen.hellos++;
      else if (rec.t === "log") seen.texts[rec.k].push(rec.n);
      else if (rec.t === "net.start") seen.started.add(rec.id);
      else if (rec.t === "net.end") (seen.started.has(rec.id) ? seen.ends : seen.early).push(rec.id);
    });
  }, APPS);
  // The proxy starts from the stored settings: one exchange once it answers.
  await eventually(() => proxiedClient(target, { stopped: false }, { count: 0 }, 1), 30000);
  for (let k = 0; k < APPS; k++) {
    apps.push(await openApp());
    apps[k].write(textFrame(JSON.stringify({ t: "hello", app: "Flood", platform: "android", device: `Pixel ${k}` })));
  }
  await eventually(async () => assert.equal(await page.evaluate(() => window.__flow.hellos), apps.length), 30000);

  // The page stops at its next script, which is the next batch the core delivers.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Debugger.enable");
  const paused = once(cdp, "Debugger.paused", { signal: AbortSignal.timeout(30000) });
  await cdp.send("Debugger.pause");
  const growth = peakRss(host.child.pid);
  const load = { stopped: false };
  const requests = { count: 0 };
  const written = apps.map(() => 0);
  const clients = Array.from({ length: 16 }, () => proxiedClient(target, load, requests));
  const texts = Promise.all(apps.map((a, k) => sendTexts(a, k, load, written)));
  await paused;
  await loadUntilHeld(() => written.reduce((a, n) => a + n, 0) * PAD.length + requests.count * BODY.length, load);
  const grew = growth();
  await cdp.send("Debugger.resume");
  const [sent] = await Promise.all([texts, ...clients]);
  assert.ok(grew < ALLOWANCE, `memory grew by ${grew} bytes`);
  const flow = () => page.evaluate(() => ({ texts: window.__flow.texts, ends: window.__flow.ends, early: window.__flow.early }));
  await eventually(async () => {
    const { texts, ends } = await flow();
    assert.deepEqual([texts.map((t) => t.length), ends.length], [sent, 1 + requests.count]);
  }, 120000);
  const seen = await flow();
  assert.deepEqual(seen.texts, sent.map((n) => Array.from({ length: n }, (_, i) => i)));
  assert.deepEqual(seen.early, [], "net.end before its net.start");
  assert.equal(new Set(seen.ends).size, seen.ends.length);

  // The store took them too: the Overview counts every exchange, none left open.
  await page.locator('.side-item[data-tab="overview"]').click();
  const tile = page.locator('.stat-tile[data-title="Requests"]');
  await eventually(async () => {
    assert.equal(await tile.locator(".stat-value").textContent(), String(1 + requests.count));
    assert.equal(await tile.locator(".stat-sub").textContent(), "all finished");
  }, 30000);
  assert.deepEqual(problems, []);
});
