// For each rate, a fake app sends error lines for two seconds; the Logs view is
// checked to show the last line and to hold every line within the store's cap
// (the Logs badge counts the stored error lines), and the page's longest frame
// is measured. A rate is kept up with when all of that holds within a second
// of the last send and no frame takes over 50 ms. The baseline is the longest frame of an idle page in the same run.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(process.env.VX_WEB, "package.json"));
const { chromium } = require("playwright-core");
const here = dirname(fileURLToPath(import.meta.url));
const RATES = [500, 1000, 2000, 5000, 10000, 20000];
const SECONDS = 2;
const STORE_CAP = 5000;
const CATCH_UP_MS = 1000;
const tmp = mkdtempSync(join(tmpdir(), "vx-page-bench-"));

const host = spawn(process.argv[2], ["--serve"], { env: { ...process.env, APPDATA: join(tmp, "appdata") }, stdio: ["pipe", "pipe", "inherit"] });
const address = await new Promise((resolve) => {
  let out = "";
  host.stdout.on("data", (d) => {
    out += d;
    if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")));
  });
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, chromiumSandbox: process.getuid() !== 0, args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
const page = await browser.newPage({ locale: "en-US", viewport: { width: 1360, height: 820 } });
await page.goto(address);
await page.locator(".side-foot").getByText("Listening on port 9797").waitFor({ timeout: 30000 });

const app = spawn("/usr/bin/python3", [join(here, "..", "tests", "fakes", "fake_app.py"), "9797"], { stdio: ["pipe", "pipe", "inherit"] });
await new Promise((resolve) => app.stdout.once("data", resolve));
app.stdin.write(JSON.stringify({ t: "hello", app: "Bench", platform: "android", device: "Emulator" }) + "\n");
await page.locator(".device-card").waitFor();
await page.keyboard.press("Control+2");

const longestFrame = (ms) =>
  page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        let last = performance.now();
        let worst = 0;
        const end = last + ms;
        const tick = (t) => {
          worst = Math.max(worst, t - last);
          last = t;
          if (t < end) requestAnimationFrame(tick);
          else resolve(worst);
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );

const idle = await longestFrame(1000);
console.log(`idle page: longest frame ${idle.toFixed(1)} ms`);
let kept = 0;
let round = 0;
for (const rate of RATES) {
  round++;
  await page.keyboard.press("Control+k");
  await page.getByText("No logs yet").waitFor();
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
  const complete = shown && stored === Math.min(total, STORE_CAP);
  const ok = complete && worst <= 50 && lag <= CATCH_UP_MS;
  if (ok) kept = rate;
  const state = !shown ? "fell behind (last line not shown within 10 s)" : complete ? "all shown" : `LOST (stored ${stored} of ${Math.min(total, STORE_CAP)})`;
  console.log(
    `${String(rate).padStart(6)} lines/s: ${state}, longest frame ${worst.toFixed(1)} ms (${(worst / idle).toFixed(1)}x idle), ` +
      `caught up ${Math.max(0, lag)} ms after the last send`,
  );
}
console.log(`kept up with ${kept} lines per second: every line shown within a second of the last send, no frame over 50 ms (aim: 5000)`);
app.stdin.end();
await browser.close();
host.stdin.end();
await new Promise((r) => host.on("exit", r));
rmSync(tmp, { recursive: true, force: true });
