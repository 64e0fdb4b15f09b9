// What the page benchmarks share: vantrix-host --serve in Chromium with one
// fake app connected, and the longest frame of the page over a time.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(process.env.VX_WEB, "package.json"));
const { chromium } = require("playwright-core");
const here = dirname(fileURLToPath(import.meta.url));

/** One finished request as the fake app sends it: net.start and net.end lines. */
export function requestPair(seq) {
  const id = `q${seq}`;
  return (
    `{"t":"net.start","id":"${id}","method":"${seq % 3 ? "GET" : "POST"}","url":"https://api.example.com/items/${seq}?page=${seq % 7}","headers":{"Accept":"application/json"},"body":"{\\"n\\":${seq}}"}\n` +
    `{"t":"net.end","id":"${id}","status":${seq % 11 ? 200 : 500},"ms":${seq % 900},"size":${seq % 5000},"headers":{"Content-Type":"application/json"},"body":"{\\"ok\\":true}"}\n`
  );
}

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

  const stop = async () => {
    app.stdin.end();
    await browser.close();
    host.stdin.end();
    await new Promise((r) => host.on("exit", r));
    rmSync(tmp, { recursive: true, force: true });
  };
  return { page, app, longestFrame, stop };
}
