// Assistant round trips through the real page: the endpoint relays each request to
// the page in Chromium, which answers from its store of 1,500 requests. ping beside
// tools/call list_requests (limit 500) in the same run; then the Network tab's
// longest frame while an assistant polls list_requests 10 times a second.
// Aim: no frame over 50 ms.
import { requestPair, startBench } from "./page_support.mjs";

const PORT = 9899;
const TOKEN = "c".repeat(48);
const ROUNDS = 200;
const seed = ([port, token]) => localStorage.setItem("vantrix.mcp", JSON.stringify({ enabled: true, port, token, redact: true }));
const { page, app, longestFrame, stop } = await startBench(process.argv[2], { init: { script: seed, arg: [PORT, TOKEN] } });

let id = 0;
async function call(method, params) {
  const res = await fetch(`http://127.0.0.1:${PORT}/mcp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${TOKEN}` },
    body: JSON.stringify({ jsonrpc: "2.0", id: ++id, method, params }),
  });
  return res.json();
}
const LIST = { name: "list_requests", arguments: { limit: 500 } };

let fill = "";
for (let i = 1; i <= 1500; i++) fill += requestPair(i);
app.stdin.write(fill);
for (;;) {
  const r = await call("tools/call", LIST).catch(() => null);
  if (r?.result?.structuredContent?.items?.at(-1)?.id?.endsWith(":q1500")) break;
  await new Promise((res) => setTimeout(res, 200));
}

async function rate(method, params) {
  const t0 = performance.now();
  for (let i = 0; i < ROUNDS; i++) await call(method, params);
  return (ROUNDS * 1000) / (performance.now() - t0);
}
const ping = await rate("ping", {});
const list = await rate("tools/call", LIST);

await page.keyboard.press("Control+3");
await page.waitForTimeout(500);
const idle = await longestFrame(1000);
const frames = longestFrame(10000);
const started = Date.now();
let polls = 0;
while (Date.now() - started < 10000) {
  await call("tools/call", LIST);
  polls++;
  await new Promise((r) => setTimeout(r, Math.max(0, started + polls * 100 - Date.now())));
}
const polled = await frames;

console.log(`ping through the page: ${ping.toFixed(0)} round trips/s`);
console.log(`list_requests (limit 500 of 1500): ${list.toFixed(0)} round trips/s (${(list / ping).toFixed(2)} of ping)`);
console.log(`Network tab while polled ${(polls / 10).toFixed(1)} times/s: longest frame ${polled.toFixed(1)} ms beside ${idle.toFixed(1)} ms idle ${polled <= 50 ? "ok" : "OVER 50 ms"}`);
await stop();
