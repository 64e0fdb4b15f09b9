// What the page benchmarks share: vantrix-host --serve in Chromium with one
// fake app connected, the longest frame and task of the page over a time, a count
// of records at the page's bridge, the CPU slowed down, and the host's memory.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(process.env.VX_WEB, "package.json"));
const { chromium } = require("playwright-core");
const here = dirname(fileURLToPath(import.meta.url));

/** One finished request as the fake app sends it: net.start and net.end lines; `pad` fills the response body. */
export function requestPair(seq, pad = "") {
  const id = `q${seq}`;
  const body = pad ? `{\\"ok\\":true,\\"pad\\":\\"${pad}\\"}` : `{\\"ok\\":true}`;
  return (
    `{"t":"net.start","id":"${id}","method":"${seq % 3 ? "GET" : "POST"}","url":"https://api.example.com/items/${seq}?page=${seq % 7}","headers":{"Accept":"application/json"},"body":"{\\"n\\":${seq}}"}\n` +
    `{"t":"net.end","id":"${id}","status":${seq % 11 ? 200 : 500},"ms":${seq % 900},"size":${seq % 5000},"headers":{"Content-Type":"application/json"},"body":"${body}"}\n`
  );
}

/** The resident memory of process `pid` in bytes, now. */
export function rss(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]) * 1024;
}

/** Samples the resident memory of `pid` every 50 ms; the function returned stops and answers the peak. */
export function peakRss(pid) {
  let peak = rss(pid);
  const timer = setInterval(() => {
    try {
      peak = Math.max(peak, rss(pid));
    } catch {
      // the process has ended
    }
  }, 50);
  return () => {
    clearInterval(timer);
    return peak;
  };
}

export const mb = (bytes) => `${(bytes / (1 << 20)).toFixed(0)} MB`;

// `init`: a script and its argument to run in the page before its own.
export async function startBench(hostPath, { init } = {}) {
  const tmp = mkdtempSync(join(tmpdir(), "vx-page-bench-"));
  const host = spawn(hostPath, ["--serve"], { env: { ...process.env, APPDATA: join(tmp, "appdata") }, stdio: ["pipe", "pipe", "inherit"] });
  const address = await new Promise((resolve) => {
    let out = "";
    host.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")));
    });
  });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, chromiumSandbox: process.getuid() !== 0, args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
  const page = await browser.newPage({ locale: "en-US", viewport: { width: 1360, height: 820 } });
  if (init) await page.addInitScript(init.script, init.arg);
  await page.goto(address);
  await page.locator(".side-foot").getByText("Listening on port 9797").waitFor({ timeout: 30000 });

  const app = spawn("/usr/bin/python3", [join(here, "..", "tests", "fakes", "fake_app.py"), "9797"], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise((resolve) => app.stdout.once("data", resolve));
  app.stdin.write(JSON.stringify({ t: "hello", app: "Bench", platform: "android", device: "Emulator" }) + "\n");
  await page.locator(".device-card").waitFor();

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

  // The longest task of the page over `ms`, as the browser reports long tasks (those over 50 ms; 0 when none).
  const longestTask = (ms) =>
    page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          let worst = 0;
          const seen = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) worst = Math.max(worst, e.duration);
          });
          seen.observe({ type: "longtask" });
          setTimeout(() => {
            for (const e of seen.takeRecords()) worst = Math.max(worst, e.duration);
            seen.disconnect();
            resolve(worst);
          }, ms);
        }),
      ms,
    );

  // Counts, at the page's bridge, the records of the fake app for which `pick(record)` gives
  // a number, and notes that number's order and when the page painted after the last one.
  // `counted()` answers { count, inOrder, last, paintedAt } (paintedAt: Date.now() in the page).
  const countAtBridge = async (pick) => {
    await page.evaluate(async (source) => {
      const pick = new Function(`return (${source})`)();
      const c = { count: 0, inOrder: true, last: 0, paintedAt: 0 };
      window.__counted = c;
      await window.__vxBridge.listen("vx-message", (p) => {
        const n = pick(JSON.parse(p.text));
        if (typeof n !== "number") return;
        if (c.count > 0 && n !== c.last + 1) c.inOrder = false;
        c.count++;
        c.last = n;
        c.paintedAt = 0;
        const at = c.count;
        requestAnimationFrame(() => {
          if (c.count === at) c.paintedAt = Date.now();
        });
      });
    }, pick.toString());
  };
  const counted = () => page.evaluate(() => ({ ...window.__counted }));
  const resetCount = () => page.evaluate(() => Object.assign(window.__counted, { count: 0, inOrder: true, last: 0, paintedAt: 0 }));

  // Chromium's CPU throttling: the page's thread runs `rate` times slower (1 = full speed).
  const cdp = await page.context().newCDPSession(page);
  const slowCpu = (rate) => cdp.send("Emulation.setCPUThrottlingRate", { rate });

  const stop = async () => {
    app.stdin.end();
    await browser.close();
    host.stdin.end();
    await new Promise((r) => host.on("exit", r));
    rmSync(tmp, { recursive: true, force: true });
  };
  return { page, app, host, longestFrame, longestTask, countAtBridge, counted, resetCount, slowCpu, stop };
}
