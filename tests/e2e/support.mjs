// What the end-to-end tests share: starting vantrix-host --serve and Chromium.
// env: VX_HOST (vantrix-host), VX_HOST_TEST (the test-only host), VX_WEB (the web/ folder, for playwright-core),
// VX_CHROMIUM (optional).
import { spawn } from "node:child_process";
import { accessSync, constants } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(process.env.VX_WEB, "package.json"));
export const { chromium } = require("playwright-core");

// Starts vantrix-host --serve with its own APPDATA (and further arguments and
// environment); resolves the page address it prints.
export function startHost(appdata, { args = [], env = {} } = {}) {
  // Only the test-only host honours a test trust anchor.
  const program = env.VANTRIX_TEST_TRUST_ANCHOR ? process.env.VX_HOST_TEST : process.env.VX_HOST;
  const child = spawn(program, ["--serve", ...args], {
    env: { ...process.env, APPDATA: appdata, ...env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const address = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(out.slice(0, nl));
    });
    child.on("exit", (code) => reject(new Error(`vantrix-host ended early with ${code}`)));
    setTimeout(() => reject(new Error("vantrix-host printed no address")), 30000).unref();
  });
  return { child, address };
}

function findChromium() {
  if (process.env.VX_CHROMIUM) return process.env.VX_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  throw new Error("chromium not found on PATH (or set VX_CHROMIUM)");
}

// Launch options for headless Chromium that never reaches out to the network by itself.
export const chromiumOptions = () => ({
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid() !== 0,
  args: [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  timeout: 60000,
});

// The page posts usage statistics to the service's placeholder host, which this machine cannot
// reach; suites that watch the console answer it here so a refused post is not taken for a fault.
export const SERVICE_HOST = /^https:\/\/api\.vantrix\.invalid\//;
export function answerService(context) {
  return context.route(SERVICE_HOST, (route) =>
    route.fulfill({ status: 204, headers: { "Access-Control-Allow-Origin": "*" } }),
  );
}

const FAKE_APP = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "fake_app.py");

// tests/fakes/fake_app.py on the device port: send() writes one text, next() waits for a received one.
export class FakeApp {
  constructor() {
    this.child = spawn("/usr/bin/python3", [FAKE_APP, "9797"], { stdio: ["pipe", "pipe", "inherit"] });
    this.received = [];
    this.waiters = [];
    let buf = "";
    this.opened = new Promise((resolve, reject) => {
      this.child.stdout.on("data", (d) => {
        buf += d;
        let nl;
        while ((nl = buf.indexOf("\n")) >= 0) {
          const msg = JSON.parse(buf.slice(0, nl));
          buf = buf.slice(nl + 1);
          if (msg.open) resolve();
          if (typeof msg.recv === "string") this.received.push(msg.recv);
          for (const w of this.waiters.splice(0)) w();
        }
      });
      this.child.on("exit", (code) => reject(new Error(`fake app ended with ${code}`)));
    });
  }
  send(record) {
    this.child.stdin.write((typeof record === "string" ? record : JSON.stringify(record)) + "\n");
  }
  async next(pred, timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
      const hit = this.received.find(pred);
      if (hit !== undefined) return hit;
      if (Date.now() > end) throw new Error(`the app received only ${JSON.stringify(this.received)}`);
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 200);
      });
    }
  }
  close() {
    this.child.stdin.end();
  }
}

// Ends a started vantrix-host through its input; resolves its exit code.
export function stopHost(child) {
  const exited = new Promise((resolve) => (child.exitCode !== null ? resolve(child.exitCode) : child.on("exit", resolve)));
  child.stdin.end();
  return exited;
}

// Collects the page's console errors and uncaught exceptions; pair it with answerService.
export function collectProblems(page, problems) {
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
}

// Fake apps started with `startApp`, so that a suite's end stops them all.
const startedApps = [];
export function startApp() {
  const app = new FakeApp();
  startedApps.push(app.child);
  return app;
}

// A fresh page on the host's address, with clipboard access and the service answered;
// console errors and page errors go to `problems`.
export async function openAppPage(browser, address, problems) {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
  await answerService(context);
  const p = await context.newPage();
  collectProblems(p, problems);
  await p.goto(address);
  return p;
}

// One host and one page with a connected fake app that said `hello`; `stop()` ends them all and answers the host's exit code.
export async function pageWithApp(appdata, problems, hello) {
  const browser = await chromium.launch(chromiumOptions());
  const { child: host, address } = startHost(appdata);
  const page = await openAppPage(browser, await address, problems);
  await page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
  const app = startApp();
  await app.opened;
  app.send(hello);
  await page.locator(".device-card").waitFor();
  const stop = async () => {
    for (const c of startedApps.splice(0)) c.kill();
    await browser.close();
    return stopHost(host);
  };
  return { page, app, stop };
}

// Runs fn until it stops throwing, for at most `timeout` ms; the last failure is the test's.
export async function eventually(fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await fn();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 150));
    }
  }
}
