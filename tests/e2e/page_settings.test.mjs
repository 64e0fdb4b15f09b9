// The settings dialog against the real core: vantrix-host --serve in Debian's Chromium.
// Appearance and language; the HTTPS proxy section driving the real proxy (curl through it,
// openssl on the saved certificate, the fake certutil); usage statistics against a fake
// statistics service on loopback that Chromium reaches under the placeholder host.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium, chromiumOptions, startHost } from "./support.mjs";

const FAKES = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes");
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

const tmp = mkdtempSync(join(tmpdir(), "vx-settings-"));
const children = [];
let browser;
const problems = [];

// Every command the page sends, with its arguments.
function recordCommands() {
  window.__calls = [];
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (value && typeof value === "object" && typeof value.cmd === "string" && typeof value.id === "number") {
      window.__calls.push({ cmd: value.cmd, args: value.args });
    }
    return stringify.call(this, value, ...rest);
  };
}

// A python fake that prints JSON lines; `next(pred)` waits for a line that matches.
function fake(script, args = [], env = {}) {
  const child = spawn("/usr/bin/python3", [join(FAKES, script), ...args], { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  children.push(child);
  const lines = [];
  const waiters = [];
  let buf = "";
  child.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      lines.push(JSON.parse(buf.slice(0, nl)));
      buf = buf.slice(nl + 1);
      for (const w of waiters.splice(0)) w();
    }
  });
  let seen = 0;
  return {
    child,
    write: (line) => child.stdin.write(line + "\n"),
    // The next line not yet taken that matches.
    async next(pred = () => true, timeout = 20000) {
      const end = Date.now() + timeout;
      for (;;) {
        const i = lines.findIndex((l, k) => k >= seen && pred(l));
        if (i >= 0) {
          seen = i + 1;
          return lines[i];
        }
        if (Date.now() > end) throw new Error(`${script} printed only ${JSON.stringify(lines)}`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 250);
        });
      }
    },
  };
}

async function hostAt(name, options) {
  const { child, address } = startHost(join(tmp, name), options);
  children.push(child);
  return { child, address: await address };
}

async function endHost(h) {
  const exited = new Promise((resolve) => (h.child.exitCode !== null ? resolve(h.child.exitCode) : h.child.on("exit", resolve)));
  h.child.stdin.end();
  assert.equal(await exited, 0, "vantrix-host ends cleanly at the end of its input");
}

async function openPage(address, contextOptions = {}, b = browser) {
  const context = await b.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 }, ...contextOptions });
  await context.addInitScript(recordCommands);
  const p = await context.newPage();
  p.on("console", (m) => m.type() === "error" && !/ERR_|Failed to load resource/.test(m.text()) && problems.push(m.text()));
  p.on("pageerror", (e) => problems.push(String(e)));
  await p.goto(address);
  await p.locator(".toolbar").waitFor({ timeout: 30000 });
  return p;
}

function curl(args) {
  return new Promise((resolve) => {
    execFile("curl", ["-sS", "--max-time", "20", ...args], (err, stdout, stderr) => resolve({ ok: !err, out: stdout, err: stderr }));
  });
}

async function until(what, fn, timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Fake timers that move only when the test moves them.
async function pausedClock(p) {
  const t0 = Date.now();
  await p.clock.install({ time: t0 });
  await p.clock.pauseAt(t0 + 1000);
}

const stored = (p, key) => p.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);
const rootVar = (p, name) => p.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
const dialog = (p) => p.locator(".settings");
const section = (p, id) => p.locator(`.settings-nav [data-section="${id}"]`);
const row = (p, name) => p.locator(`.set-row[data-row="${name}"]`);

before(async () => {
  browser = await chromium.launch(chromiumOptions());
});

after(async () => {
  await browser?.close();
  for (const c of children) if (c.exitCode === null) c.kill();
  rmSync(tmp, { recursive: true, force: true });
  assert.deepEqual(problems, [], "no script errors on the page");
});

let plain;
let page;

test("the dialog opens at Appearance from the toolbar and Ctrl+, and closes by Escape, the backdrop and its close button", async () => {
  plain = await hostAt("plain");
  page = await openPage(plain.address);
  await page.locator('button[title="Settings (Ctrl+,)"]').click();
  await dialog(page).waitFor();
  assert.deepEqual(await page.locator(".settings-entry").allTextContents(), ["Appearance", "HTTPS proxy", "AI agents (MCP)", "Updates"]);
  assert.equal(await page.locator(".settings-title").textContent(), "Settings");
  assert.equal(await page.locator(".settings-body").getAttribute("data-section"), "appearance");
  const box = await dialog(page).boundingBox();
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [940, 640]);
  assert.equal(Math.round((await page.locator(".settings-nav").boundingBox()).width), 200);

  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });

  await page.keyboard.press("Control+,");
  await dialog(page).waitFor();
  await section(page, "proxy").click();
  await page.getByText("See traffic from any app, browser or device without the SDK.", { exact: false }).waitFor();
  await page.keyboard.press("Escape");
  await dialog(page).waitFor({ state: "detached" });

  await page.keyboard.press("Control+,");
  assert.equal(await page.locator(".settings-body").getAttribute("data-section"), "appearance", "each opening starts afresh");
  await page.mouse.click(8, 8);
  await dialog(page).waitFor({ state: "detached" });

  await page.keyboard.press("Control+,");
  assert.equal(await page.locator(".settings-close").getAttribute("title"), "Esc");
  await page.locator(".settings-close").click();
  await dialog(page).waitFor({ state: "detached" });
});

test("Appearance controls write vantrix.appearance and restyle the page at once", async () => {
  await page.keyboard.press("Control+,");
  const setRange = (name, value) =>
    page.locator(`input[name="${name}"]`).evaluate((el, v) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, String(v));
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }, value);

  await page.locator('.theme-card[data-theme="daylight"]').click();
  assert.equal((await stored(page, "vantrix.appearance")).theme, "daylight");
  assert.equal(await rootVar(page, "--surface"), "#f8f9fb");
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("light")));
  assert.equal(await page.locator(".theme-card.on").getAttribute("data-theme"), "daylight");

  await page.locator('.swatch[data-accent="#ef4444"]').click();
  assert.equal(await rootVar(page, "--accent"), "#ef4444");
  assert.equal(await page.locator(".accent-value").textContent(), "#EF4444");
  await page.locator('.swatch[data-accent="default"]').click();
  assert.equal((await stored(page, "vantrix.appearance")).accent, "");
  assert.equal(await rootVar(page, "--accent"), "#0e9fb5");

  await row(page, "density").getByRole("button", { name: "Roomy" }).click();
  assert.equal(await rootVar(page, "--row-y"), "8px");
  await setRange("radius", 12);
  assert.equal(await rootVar(page, "--radius"), "12px");
  assert.equal(await row(page, "radius").locator(".slider-value").textContent(), "12px");
  await setRange("scale", 1.2);
  assert.equal(await page.evaluate(() => document.body.style.zoom), "1.2");
  assert.equal(await row(page, "scale").locator(".slider-value").textContent(), "120%");
  await row(page, "font").locator("select").selectOption("Fira Code");
  assert.match(await rootVar(page, "--mono"), /^"Fira Code", "Cascadia Mono"/);
  await row(page, "hour12").getByRole("button", { name: "12h" }).click();
  assert.match(await row(page, "hour12").locator(".set-row-hint").textContent(), /^\d{1,2}:\d\d:\d\d\.\d{3} (AM|PM)$/);
  for (const name of ["reduceMotion", "altRows", "glow", "showMs"]) await row(page, name).getByRole("switch").click();
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("reduce-motion")));
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains("alt-rows")));
  assert.equal(await rootVar(page, "--glow"), "0");
  await page.locator('.icon-choice[data-icon="night"]').click();
  assert.deepEqual(
    await stored(page, "vantrix.appearance"),
    { theme: "daylight", accent: "", density: "comfortable", scale: 1.2, monoFont: "Fira Code", hour12: true, showMs: false, altRows: true,
      reduceMotion: true, glow: false, radius: 12, icon: "night", language: "system" },
  );

  await page.locator('[data-action="reset"]').click();
  assert.deepEqual(await stored(page, "vantrix.appearance"), {
    theme: "midnight", accent: "", density: "regular", scale: 1, monoFont: "Cascadia Mono", hour12: false, showMs: true, altRows: false,
    reduceMotion: false, glow: true, radius: 8, icon: "original", language: "system",
  });
  assert.equal(await rootVar(page, "--surface"), "#14171c");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("reduce-motion")), false);
  await page.keyboard.press("Escape");
});

test("language: with nothing captured the page restarts at once; with a device known it applies at the next start", async () => {
  await page.evaluate(() => (window.__marker = 1));
  await page.keyboard.press("Control+,");
  await row(page, "language").getByRole("button", { name: "Русский" }).click();
  await page.locator('button[title="Настройки (Ctrl+,)"]').waitFor({ timeout: 30000 });
  assert.equal(await page.evaluate(() => window.__marker), undefined, "the page was reloaded");
  assert.equal((await stored(page, "vantrix.appearance")).language, "ru");

  const app = fake("fake_app.py", ["9797"]);
  await app.next((l) => l.open);
  app.write(JSON.stringify({ t: "hello", app: "Shop", platform: "android", device: "Pixel 8", os: "14", sdk: "android" }));
  await page.locator(".device-card").waitFor({ timeout: 15000 });
  await page.evaluate(() => (window.__marker = 2));
  await page.keyboard.press("Control+,");
  assert.equal(await row(page, "language").locator(".set-row-hint").textContent(), "Применится после перезапуска окна");
  await row(page, "language").getByRole("button", { name: "English" }).click();
  assert.equal((await stored(page, "vantrix.appearance")).language, "en");
  assert.equal(await page.evaluate(() => window.__marker), 2, "no reload drops the captured records");
  assert.equal(await page.locator(".settings-title").textContent(), "Настройки", "the language applies at the next start");
  app.child.stdin.end();
  await page.context().close();
  await endHost(plain);
});

// ---- the HTTPS proxy against the real proxy -----------------------------------------------

function onlyLoopback() {
  const links = execFileSync("ip", ["-o", "link", "show"], { encoding: "utf8" }).trim().split("\n");
  return links.length === 1 && /^\d+: lo:/.test(links[0]);
}

async function listenInRange(from, to) {
  for (let port = from; port <= to; port++) {
    const blocker = createServer();
    const ok = await new Promise((r) => {
      blocker.once("error", () => r(false));
      blocker.listen(port, "127.0.0.1", () => r(true));
    });
    if (ok) return { blocker, taken: port };
  }
  throw new Error(`no free port from ${from} to ${to}`);
}

test("the HTTPS proxy section drives the real proxy", async (t) => {
  const certLog = join(tmp, "certutil.log");
  const saved = join(tmp, "saved.crt");
  const echoCa = join(tmp, "echo-ca.pem");
  const echo = fake("https_echo.py", [echoCa]);
  const echoPort = (await echo.next()).port;
  const upstream = createHttpServer((req, res) => res.end(`plain ${req.url}`));
  await new Promise((r) => upstream.listen(0, "0.0.0.0", r));
  const upPort = upstream.address().port;
  t.after(() => upstream.close());

  const host = await hostAt("proxy", {
    args: ["--save-path", saved],
    env: { PATH: FAKES + delimiter + process.env.PATH, VX_CERTUTIL_LOG: certLog, VANTRIX_TEST_TRUST_ANCHOR: echoCa },
  });
  t.after(() => endHost(host));
  let p = await openPage(host.address);
  await p.keyboard.press("Control+,");
  await section(p, "proxy").click();
  const statusText = () => row(p, "server").locator(".proxy-status");
  const waitStatus = (re) => until(`status ${re}`, async () => re.test(await statusText().textContent()));
  assert.equal(await statusText().textContent(), "Off");
  assert.equal(await row(p, "system").count(), 0, "no system proxy outside Windows");
  assert.equal(await p.locator('[data-action="trust"]').count(), 0);

  // On: the proxy listens, and a request through it shows under the proxy device.
  await row(p, "server").getByRole("switch").click();
  await waitStatus(/^Listening on 127\.0\.0\.1:9090$/);
  assert.match(await statusText().getAttribute("class"), /green/);
  const r1 = await curl(["-x", "http://127.0.0.1:9090", `http://127.0.0.1:${upPort}/one`]);
  assert.equal(r1.out, "plain /one", r1.err);

  // Guides: the certificate path from the status, and no address for devices yet.
  const caPath = join(tmp, "proxy", "com.brevindal.vantrix-rn", "proxy", "vantrix-ca.crt");
  await p.locator(".guides").getByRole("button", { name: "This PC" }).click();
  assert.equal(await p.locator(".guide-snippet").textContent(), `set HTTPS_PROXY=http://127.0.0.1:9090\nset NODE_EXTRA_CA_CERTS=${caPath}`);
  await p.locator(".guides").getByRole("button", { name: "Phone on Wi-Fi" }).click();
  assert.equal(await p.locator(".guide-steps li").first().textContent(), "Turn on “Allow devices on the network” above first.");
  assert.equal(await p.locator(".guide-snippet").count(), 0);

  // LAN: a client through the address of an interface of its own in this private namespace
  // (a bridge without ports: dummy links need a kernel module that may not be loaded).
  if (onlyLoopback()) {
    execFileSync("sh", ["-c", "ip link add d0 type bridge && ip addr add 10.77.0.1/24 dev d0 && ip link set d0 up"]);
    await row(p, "lan").getByRole("switch").click();
    await waitStatus(/^Listening on 127\.0\.0\.1:9090, 10\.77\.0\.1:9090$/);
    const r2 = await curl(["-x", "http://10.77.0.1:9090", `http://10.77.0.1:${upPort}/lan`]);
    assert.equal(r2.out, "plain /lan", r2.err);
    assert.equal(await p.locator(".guide-steps li").first().textContent(),
      "Open the Wi-Fi network settings on the phone and set a manual proxy: server 10.77.0.1, port 9090.");
    await row(p, "lan").getByRole("switch").click();
    await waitStatus(/^Listening on 127\.0\.0\.1:9090$/);
  } else {
    t.diagnostic("not in a private network namespace: the LAN case is skipped");
  }

  // A taken port, typed digit by digit: the core's error in red. Leaving the field shows the stored port.
  // A port from 10000 to 10023: no prefix of it is a port the field would take on the way.
  const { blocker, taken } = await listenInRange(10000, 10023);
  const portField = row(p, "port").locator("input");
  await portField.click();
  await portField.press("Control+a");
  await portField.pressSequentially(String(taken));
  await waitStatus(/\(os error 98\)$/);
  assert.match(await statusText().getAttribute("class"), /red/);
  await portField.press("Control+a");
  await portField.pressSequentially("80");
  await p.locator(".settings-body h2").click();
  assert.equal(await portField.inputValue(), String(taken), "an out-of-range port is not taken");
  await portField.fill("9090");
  await waitStatus(/^Listening on 127\.0\.0\.1:9090$/);
  blocker.close();

  // Save .crt writes a PEM that openssl reads.
  await p.locator('[data-action="save-crt"]').click();
  await p.locator(".cert-message.ok", { hasText: "Certificate saved" }).waitFor();
  const subject = execFileSync("openssl", ["x509", "-in", saved, "-noout", "-subject"], { encoding: "utf8" });
  assert.match(subject, /Vantrix CA/);
  const firstCa = join(tmp, "first-ca.pem");
  execFileSync("cp", [saved, firstCa]);

  // Only listed hosts, typed as a user would: the normalised list is pushed and only those hosts are decrypted.
  await p.locator(".set-group").getByRole("button", { name: "Only listed hosts" }).click();
  await p.locator(".hosts-area").fill("HTTPS://LOCALHOST/v1, localhost;  *.example.test");
  await p.locator(".settings-body h2").click();
  assert.equal(await p.locator(".hosts-area").inputValue(), "localhost\n*.example.test");
  const pushes = (await p.evaluate(() => window.__calls)).filter((c) => c.cmd === "proxy_configure");
  assert.deepEqual(pushes.at(-1).args, { config: { enabled: true, port: 9090, lan: false, ssl: "list", hosts: ["localhost", "*.example.test"], system: false } });
  const listed = await curl(["-x", "http://127.0.0.1:9090", "--cacert", firstCa, `https://localhost:${echoPort}/listed`]);
  assert.equal(listed.out, "secure /listed", listed.err);
  const relayed = await curl(["-x", "http://127.0.0.1:9090", "--cacert", echoCa, `https://127.0.0.1:${echoPort}/relayed`]);
  assert.equal(relayed.out, "secure /relayed", "an unlisted host passes through with its own certificate: " + relayed.err);
  assert.equal((await curl(["-x", "http://127.0.0.1:9090", "--cacert", firstCa, `https://127.0.0.1:${echoPort}/x`])).ok, false);

  // New replaces the authority: the old certificate no longer verifies, the new one does.
  await p.locator('[data-action="new-ca"]').click();
  await p.locator(".cert-message.ok", { hasText: "New certificate created. Install it again on your devices." }).waitFor();
  assert.equal((await curl(["-x", "http://127.0.0.1:9090", "--cacert", firstCa, `https://localhost:${echoPort}/old`])).ok, false);
  await p.locator('[data-action="save-crt"]').click();
  await until("the new certificate saved", () => readFileSync(saved, "utf8") !== readFileSync(firstCa, "utf8"));
  const renewed = await curl(["-x", "http://127.0.0.1:9090", "--cacert", saved, `https://localhost:${echoPort}/new`]);
  assert.equal(renewed.out, "secure /new", renewed.err);

  // The captured exchanges are filed under the proxy's device.
  await p.keyboard.press("Escape");
  await p.locator(".device-card", { hasText: "HTTP(S) proxy" }).first().waitFor({ timeout: 15000 });
  await p.locator('.side-item[data-tab="network"] .badge').waitFor({ timeout: 15000 });
  await p.context().close();

  // With a Windows user agent: the system row and Trust, which runs certutil.
  p = await openPage(host.address, { userAgent: WINDOWS_UA });
  await p.keyboard.press("Control+,");
  await section(p, "proxy").click();
  await row(p, "system").waitFor();
  assert.equal(await row(p, "system").locator(".set-row-hint").textContent(), "Sends this PC’s browser and app traffic through Vantrix. Turned off when Vantrix quits.");
  await p.locator('[data-action="trust"]').click();
  await p.locator(".cert-message.ok", { hasText: "Windows now trusts Vantrix CA for your account" }).waitFor();
  assert.ok(existsSync(certLog) && readFileSync(certLog, "utf8").trim().length > 0, "certutil ran");
  await p.context().close();
  echo.child.stdin.end();
});

// ---- usage statistics against a fake service ------------------------------------------------

test("usage statistics reach the service in batches; answers keep or drop them", async (t) => {
  const service = fake("stats_service.py");
  const servicePort = (await service.next()).port;
  const options = chromiumOptions();
  options.args = [...options.args, `--host-resolver-rules=MAP api.vantrix.invalid 127.0.0.1:${servicePort}`];
  const b = await chromium.launch(options);
  t.after(() => b.close());
  const post = async (timeout) => {
    const r = await service.next((l) => l.method === "POST" || l.method === "OPTIONS", timeout);
    assert.equal(r.method, "POST", "no preflight");
    assert.equal(r.path, "/v1/telemetry");
    assert.equal(r.contentType, "text/plain");
    return JSON.parse(r.body);
  };
  // The next request of a minute's tick. A tick that comes while the answer before is still
  // on its way does nothing, so the clock moves a minute at a time, a few times at most.
  const nextMinute = async (p) => {
    for (let i = 0; ; i++) {
      await p.clock.runFor(60000);
      try {
        return await post(i < 4 ? 3000 : 20000);
      } catch (e) {
        if (i >= 4) throw e;
      }
    }
  };
  const queue = async (p) => (await stored(p, "vantrix.telemetry"))?.queue ?? [];
  const started = (p) => until("statistics started", async () => (await stored(p, "vantrix.telemetry"))?.version === "0.10.1");

  // A fresh page: tab.open and device.connected go at 5 s; 500 keeps the batch, 400 drops it.
  const hosts = [];
  t.after(async () => {
    for (const h of hosts) if (h.child.exitCode === null) await endHost(h);
  });
  let host = await hostAt("stats");
  hosts.push(host);
  let context = await b.newContext({ locale: "en-US", ignoreHTTPSErrors: true });
  let p = await context.newPage();
  await pausedClock(p);
  await p.goto(host.address);
  await started(p);
  const app = fake("fake_app.py", ["9797"]);
  await app.next((l) => l.open);
  app.write(JSON.stringify({ t: "hello", app: "Shop", platform: "android", device: "Pixel 8", sdk: "android".repeat(20) }));
  await until("device.connected queued", async () => (await queue(p)).some((e) => e.name === "device.connected"));
  await p.clock.runFor(5000);
  const first = await post();
  assert.deepEqual(Object.keys(first), ["installId", "platform", "appVersion", "osVersion", "locale", "events"]);
  assert.match(first.installId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual([first.platform, first.appVersion, first.locale], ["linux", "0.10.1", "en"]);
  assert.deepEqual(first.events.map((e) => [e.name, e.props]), [
    ["tab.open", { tab: "network" }],
    ["device.connected", { sdk: "android".repeat(20).slice(0, 64), platform: "android" }],
  ]);
  service.write("500");
  assert.deepEqual((await nextMinute(p)).events, first.events, "a 500 keeps the batch");
  service.write("400");
  await until("the batch dropped", async () => (await queue(p)).length === 0);
  app.child.stdin.end();

  // Off empties the queue and stays off.
  await p.keyboard.press("Control+2");
  await until("a tab.open queued", async () => (await queue(p)).length === 1);
  await p.keyboard.press("Control+,");
  await section(p, "updates").click();
  const stats = row(p, "telemetry");
  assert.equal(await stats.locator(".set-row-label").textContent(), "Send anonymous usage statistics");
  await stats.getByRole("switch").click();
  assert.deepEqual(await stored(p, "vantrix.telemetry").then((s) => [s.enabled, s.queue]), [false, []]);
  await context.close();
  await endHost(host);

  // 650 stored events: the newest 500 are kept, the oldest 200 of them go first. A batch in
  // flight while new events trim the queue loses none of them.
  host = await hostAt("stats-650");
  hosts.push(host);
  context = await b.newContext({ locale: "en-US", ignoreHTTPSErrors: true });
  await context.addInitScript(() => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    const queue = Array.from({ length: 650 }, (_, i) => ({ name: `E${i}`, props: {}, at: i }));
    // No version stored: the one written at start tells the test that the first flush is timed.
    localStorage.setItem("vantrix.telemetry", JSON.stringify({ queue }));
  });
  p = await context.newPage();
  await pausedClock(p);
  await p.goto(host.address);
  await started(p);
  await p.clock.runFor(5000);
  // The load kept E150..E649; the first tab.open trimmed E150.
  const batch = (await post()).events;
  assert.deepEqual([batch.length, batch[0].name, batch[199].name], [200, "E151", "E350"]);
  // Three more tabs trim E151..E153 while the batch is in flight.
  for (const k of ["Control+2", "Control+3", "Control+2"]) await p.keyboard.press(k);
  await until("the queue trimmed", async () => (await queue(p))[0]?.name === "E154");
  assert.equal((await queue(p)).length, 500);
  service.write("200");
  await until("the batch removed", async () => (await queue(p)).length < 500);
  const left = await queue(p);
  assert.deepEqual([left.length, left[0].name, left.filter((e) => e.name === "tab.open").length], [303, "E351", 4]);
  await context.close();
});
