// A fake app fills the Network tab with 1,500 finished requests; a theme switch
// restyles it; then 2,000 request pairs (net.start + net.end) arrive per second for
// 10 s while the page's longest frame is measured; the Logs tab then takes 2,000
// lines per second for the same time as the baseline of the same run. Aim: no
// frame over 50 ms.
import { requestPair, startBench } from "./page_support.mjs";

const RATE = 2000;
const SECONDS = 10;
const { page, app, longestFrame, stop } = await startBench(process.argv[2]);

let seq = 0;
const pair = () => requestPair(++seq);
const logLine = () => `{"t":"log","level":"info","msg":"line ${++seq}"}\n`;


/** Sends `make()` RATE times a second for SECONDS; answers the longest frame meanwhile. */
async function drive(make) {
  const frames = longestFrame(SECONDS * 1000 + 500);
  const started = Date.now();
  const total = RATE * SECONDS;
  let sent = 0;
  while (sent < total) {
    const due = Math.min(total, Math.ceil(((Date.now() - started) / 1000) * RATE));
    let batch = "";
    for (; sent < due; sent++) batch += make();
    if (batch) app.stdin.write(batch);
    await new Promise((r) => setTimeout(r, 10));
  }
  return frames;
}

await page.keyboard.press("Control+3");
let fill = "";
for (let i = 0; i < 1500; i++) fill += pair();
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
await arrived(1500, 30000);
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
const network = await drive(pair);
const shown = await arrived(seq, 10000);

await page.keyboard.press("Control+2");
const logs = await drive(logLine);

console.log(`idle Network tab with 1500 entries: longest frame ${idle.toFixed(1)} ms`);
console.log(`theme switch over the Network tab with 1500 entries: longest frame ${restyle.toFixed(1)} ms beside ${dialogIdle.toFixed(1)} ms idle ${restyle <= 50 ? "ok" : "OVER 50 ms"}`);
console.log(`Network tab, ${RATE} request pairs/s for ${SECONDS} s: longest frame ${network.toFixed(1)} ms${shown ? "" : " (FELL BEHIND: last request not shown within 10 s)"} ${network <= 50 && shown ? "ok" : "OVER 50 ms"}`);
console.log(`Logs tab, ${RATE} lines/s for ${SECONDS} s: longest frame ${logs.toFixed(1)} ms; Network/Logs ${(network / logs).toFixed(2)}x`);
await stop();
