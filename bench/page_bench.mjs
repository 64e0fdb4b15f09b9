// For each rate, a fake app sends error lines for two seconds; every line is
// counted, in order, where the page's bridge hands it to the store, and the Logs
// view is checked to show the last line and to hold every line within the store's
// cap (the Logs badge counts the stored error lines); the page's longest frame
// is measured. A rate is kept up with when all of that holds within a second
// of the last send and no frame takes over 50 ms. The baseline is the longest frame of an idle page in the same run.
import { execSync } from "node:child_process";
import { startBench } from "./page_support.mjs";

const RATES = [500, 1000, 2000, 5000, 10000, 20000];
const SECONDS = 2;
const STORE_CAP = 5000;
const CATCH_UP_MS = 1000;
const { page, app, longestFrame, countAtBridge, counted, resetCount, stop } = await startBench(process.argv[2]);
const load = () => execSync("cat /proc/loadavg").toString().split(" ").slice(0, 3).join(" ");
await page.keyboard.press("Control+2");
await countAtBridge((r) => (r.t === "log" ? Number(r.msg.split(" ")[2]) : undefined));


const idle = await longestFrame(1000);
console.log(`idle page: longest frame ${idle.toFixed(1)} ms (load ${load()})`);
let kept = 0;
let round = 0;
for (const rate of RATES) {
  round++;
  await page.keyboard.press("Control+k");
  await page.getByText("No logs yet").waitFor();
  await resetCount();
  const total = rate * SECONDS;
  const frames = longestFrame(SECONDS * 1000 + 500);
  const started = Date.now();
  let sent = 0;
  while (sent < total) {
    const due = Math.min(total, Math.ceil(((Date.now() - started) / 1000) * rate));
    let batch = "";
    for (; sent < due; sent++) batch += `{"t":"log","level":"error","msg":"r${round} line ${sent + 1}"}\n`;
    if (batch) app.stdin.write(batch);
    await new Promise((r) => setTimeout(r, 10));
  }
  const lastLine = `r${round} line ${total}`;
  let shown = true;
  await page.getByText(lastLine, { exact: true }).waitFor({ timeout: 10000 }).catch(() => (shown = false));
  const lag = Date.now() - started - SECONDS * 1000;
  const worst = await frames;
  const stored = Number((await page.locator('.side-item[data-tab="logs"] .badge').textContent().catch(() => "0")) || 0);
  const c = await counted();
  const all = c.count === total && c.inOrder && c.last === total;
  const complete = shown && all && stored === Math.min(total, STORE_CAP);
  const ok = complete && worst <= 50 && lag <= CATCH_UP_MS;
  if (ok) kept = rate;
  const state = !shown
    ? "fell behind (last line not shown within 10 s)"
    : complete
      ? "all shown"
      : `LOST (${c.count} of ${total} at the bridge${c.inOrder ? "" : ", out of order"}; stored ${stored} of ${Math.min(total, STORE_CAP)})`;
  console.log(
    `${String(rate).padStart(6)} lines/s: ${state}, longest frame ${worst.toFixed(1)} ms (${(worst / idle).toFixed(1)}x idle), ` +
      `caught up ${Math.max(0, lag)} ms after the last send (load ${load()})`,
  );
}
console.log(`kept up with ${kept} lines per second: every line shown within a second of the last send, no frame over 50 ms (aim: 5000)`);
await stop();
