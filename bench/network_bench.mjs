// The page under a heavy app: a fake app fills the Network tab with 1,500 finished
// requests and a theme switch restyles it; then 5,000 request pairs (net.start + net.end,
// 1 KB response bodies) arrive per second for 10 s, on the Network tab at full speed and
// with Chromium's CPU slowed 2x and 4x, and on the Overview tab slowed 2x; the Logs tab
// at the same rate of lines is the baseline of the same run. For each: the longest frame
// and task, every record counted at the page's bridge in order, the rows listed, and how
// long after the last send the page painted the last record. Then the host's peak memory
// with 1 KB records and with 1 MB records beside its budget for the page.
// Aims: no frame over 50 ms at full speed; slowed 2x no frame over 100 ms and caught up
// within 1 s; slowed 4x no task over 100 ms; the host within its budget and a small constant.
import { execSync } from "node:child_process";
import { mb, peakRss, requestPair, startBench } from "./page_support.mjs";

const RATE = 5000;
const SECONDS = 10;
const KB = "k".repeat(1000);
const BUDGET = 16 << 20;
const bench = await startBench(process.argv[2]);
const { page, app, host, longestFrame, longestTask, countAtBridge, counted, resetCount, slowCpu } = bench;
const load = () => execSync("cat /proc/loadavg").toString().split(" ").slice(0, 3).join(" ");

let seq = 0;
// The record number each record counts as at the bridge: request pairs by their net.end, log lines by their text.
await countAtBridge((r) => (r.t === "net.end" ? Number(r.id.slice(1)) : r.t === "log" ? Number(r.msg.split(" ")[1]) : undefined));

/** Sends `make(n)` RATE times a second for SECONDS; answers the figures of the page meanwhile. */
async function drive(make) {
  await resetCount();
  const first = seq + 1;
  const frames = longestFrame(SECONDS * 1000 + 500);
  const tasks = longestTask(SECONDS * 1000 + 500);
  const started = Date.now();
  const total = RATE * SECONDS;
  let sent = 0;
  let lastSent = started;
  while (sent < total) {
    const due = Math.min(total, Math.ceil(((Date.now() - started) / 1000) * RATE));
    let batch = "";
    for (; sent < due; sent++) batch += make(++seq);
    if (batch) {
      app.stdin.write(batch);
      lastSent = Date.now();
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  const deadline = lastSent + 60000;
  let c = await counted();
  while ((c.last < seq || !c.paintedAt) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
    c = await counted();
  }
  const frame = await frames;
  const task = await tasks;
  const complete = c.count === total && c.inOrder && c.last === seq && c.count > 0 && first === seq - total + 1;
  return { frame, task, complete, count: c.count, catchUp: c.paintedAt ? c.paintedAt - lastSent : Infinity };
}

// Rows the Network list holds, from its height: it draws only those in view.
const rows = () =>
  page.evaluate(() => {
    const list = document.querySelector(".net-list");
    const row = list?.querySelector(".net-row");
    return list && row ? Math.round(list.scrollHeight / row.getBoundingClientRect().height) : 0;
  });

await page.keyboard.press("Control+3");
let fill = "";
for (let i = 0; i < 1500; i++) fill += requestPair(++seq);
app.stdin.write(fill);
// The list does not follow its end: the search finds a row, then the whole list is shown again.
const arrived = async (n, timeout) => {
  await page.locator(".search input").fill(`/items/${n}?`);
  try {
    await page.getByText(`api.example.com/items/${n}?page=${n % 7}`, { exact: true }).waitFor({ timeout });
    return true;
  } catch {
    return false;
  } finally {
    await page.locator(".search input").fill("");
  }
};
await arrived(seq, 30000);
const idle = await longestFrame(1000);
// A theme switch restyles the whole page, the 1,500 rows included, behind the settings dialog.
await page.keyboard.press("Control+,");
const card = page.locator('.theme-card[data-theme="daylight"]');
await card.waitFor();
const dialogIdle = await longestFrame(1000);
const restyling = longestFrame(1500);
await card.click();
const restyle = await restyling;
await page.keyboard.press("Escape");
console.log(`idle Network tab with 1500 entries: longest frame ${idle.toFixed(1)} ms (load ${load()})`);
console.log(`theme switch over the Network tab with 1500 entries: longest frame ${restyle.toFixed(1)} ms beside ${dialogIdle.toFixed(1)} ms idle ${restyle <= 50 ? "ok" : "OVER 50 ms"}`);

const pair = (n) => requestPair(n, KB);
const report = (what, r, aims) => {
  const missed = aims.filter(([ok]) => !ok).map(([, text]) => text);
  console.log(
    `${what.padEnd(34)} longest frame ${r.frame.toFixed(0).padStart(4)} ms, longest task ${r.task ? `${r.task.toFixed(0).padStart(4)} ms` : "none over 50 ms"}, ` +
      `${r.complete ? "every record in order" : `LOST OR OUT OF ORDER (${r.count} of ${RATE * SECONDS})`}, ` +
      `last painted ${Number.isFinite(r.catchUp) ? `${Math.max(0, r.catchUp)} ms` : "NEVER (60 s)"} after the last send ` +
      `${missed.length ? `MISSED: ${missed.join(", ")}` : "ok"} (load ${load()})`,
  );
};

console.log(`${RATE} request pairs/s with 1 KB bodies for ${SECONDS} s:`);
const smallPeak = peakRss(host.pid);
const plain = await drive(pair);
const listed = await rows();
report("Network tab", plain, [[plain.frame <= 50, "frame over 50 ms"], [plain.complete, "records"], [listed === 1500, `${listed} rows listed of 1500`]]);
await slowCpu(2);
const slow2 = await drive(pair);
report("Network tab, CPU slowed 2x", slow2, [[slow2.frame <= 100, "frame over 100 ms"], [slow2.catchUp <= 1000, "caught up after 1 s"], [slow2.complete, "records"]]);
await slowCpu(4);
const slow4 = await drive(pair);
report("Network tab, CPU slowed 4x", slow4, [[slow4.task <= 100, "task over 100 ms"], [slow4.complete, "records"]]);
await slowCpu(1);
const small = smallPeak();
const shown = await arrived(seq, 10000);
console.log(`  the last request ${shown ? "is" : "is NOT"} found in the list; ${await rows()} rows listed`);

await page.keyboard.press("Control+1");
await page.locator(".ov-view").waitFor();
const overview = await drive(pair);
report("Overview tab", overview, [[overview.frame <= 50, "frame over 50 ms"], [overview.complete, "records"]]);
await slowCpu(2);
const overview2 = await drive(pair);
report("Overview tab, CPU slowed 2x", overview2, [[overview2.frame <= 100, "frame over 100 ms"], [overview2.catchUp <= 1000, "caught up after 1 s"], [overview2.complete, "records"]]);
await slowCpu(1);

await page.keyboard.press("Control+2");
const logs = await drive((n) => `{"t":"log","level":"info","msg":"line ${n}"}\n`);
report("Logs tab (baseline)", logs, [[logs.complete, "records"]]);
console.log(`Network/Logs longest frame ${(plain.frame / logs.frame).toFixed(2)}x`);

// The host's memory with big records: 1 GB of 1 MB records sent as fast as the page takes them.
async function hostPeak(bytes) {
  await resetCount();
  const peak = peakRss(host.pid);
  const pad = "m".repeat(bytes);
  const n = Math.ceil((1 << 30) / bytes);
  const first = seq + 1;
  for (let i = 0; i < n; i++) {
    // A state snapshot replaced each time (the page keeps one, the host carries them all), and a line to count it by.
    if (!app.stdin.write(`{"t":"state","name":"big","value":"${pad}"}\n{"t":"log","level":"debug","msg":"line ${++seq}"}\n`)) {
      await new Promise((r) => app.stdin.once("drain", r));
    }
  }
  const deadline = Date.now() + 300000;
  let c = await counted();
  while (c.last < seq && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    c = await counted();
  }
  return { peak: peak(), complete: c.count === n && c.inOrder && c.last === seq && first === seq - n + 1 };
}
const big = await hostPeak(1 << 20);
console.log(`host peak RSS: ${mb(small)} with 1 KB records (the Network runs above), ${mb(big.peak)} over 1 GB of 1 MB records${big.complete ? "" : " (RECORDS LOST)"}; the page budget is ${mb(BUDGET)} (load ${load()})`);
await bench.stop();
