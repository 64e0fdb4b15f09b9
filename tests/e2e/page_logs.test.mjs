// Logs, Errors, the sidebar and the appearance in use: bursts while the user
// clicks, huge records, a capped list read with Follow off, a small window.
// vantrix-host --serve in Debian's Chromium, with a python fake app.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { answerService, chromium, chromiumOptions, collectProblems, FakeApp, startHost, stopHost } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-logs-"));
const HELLO = { t: "hello", app: "Shop", platform: "android", device: "Pixel 8", os: "14", sdk: "android" };
let host, browser, page, app;
const problems = [];

// A time zone in which the hour has two digits on the 12-hour clock for the next hours.
function twoDigitHourZone() {
  const off = (22 - new Date().getUTCHours() + 24) % 24;
  return off <= 14 ? `Etc/GMT-${off}` : `Etc/GMT+${24 - off}`;
}

before(async () => {
  browser = await chromium.launch(chromiumOptions());
  host = startHost(join(tmp, "appdata"));
  const address = await host.address;
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1360, height: 820 }, timezoneId: twoDigitHourZone() });
  await answerService(context);
  page = await context.newPage();
  collectProblems(page, problems);
  await page.goto(address);
  await listening();
  app = new FakeApp();
  await app.opened;
});

after(async () => {
  app?.child.kill();
  await browser?.close();
  if (host) assert.equal(await stopHost(host.child), 0, "vantrix-host ends cleanly at the end of its input");
  rmSync(tmp, { recursive: true, force: true });
});

const listening = () => page.locator(".side-foot", { hasText: "Listening on port 9797" }).waitFor({ timeout: 30000 });
const rows = () => page.locator(".log-line");
const follow = () => page.getByLabel("Follow");

// Loads the page afresh with these appearance settings and makes the app known to it again.
async function reload(appearance = {}, viewport = { width: 1360, height: 820 }) {
  await page.setViewportSize(viewport);
  await page.evaluate((a) => localStorage.setItem("vantrix.appearance", JSON.stringify(a)), appearance);
  await page.reload();
  await listening();
  if (app) {
    app.send(HELLO);
    await page.locator(".device-card").waitFor({ timeout: 10000 });
  }
}

async function logsTab() {
  await page.locator('.side-item[data-tab="logs"]').click();
  await page.locator(".logs-view").waitFor();
}

// Sends lines and waits until the last one is filed: it is an error line, counted by the Logs badge.
async function sendLines(lines, badge) {
  for (const l of lines.slice(0, -1)) app.send({ t: "log", level: "info", msg: l });
  app.send({ t: "log", level: "error", msg: lines.at(-1) });
  await page.locator('.side-item[data-tab="logs"] .badge.alert', { hasText: String(badge) }).waitFor({ timeout: 30000 });
}

// The first line whose row shows under the list's top edge, and how far below that edge it starts.
const firstVisible = () =>
  page.locator(".log-list").evaluate((list) => {
    const top = list.getBoundingClientRect().top;
    const shown = [...list.querySelectorAll(".vrow")]
      .map((r) => ({ r, rect: r.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > top + 0.5)
      .sort((a, b) => a.rect.top - b.rect.top)[0];
    return { message: shown.r.querySelector(".log-message").textContent, offset: Math.round(shown.rect.top - top) };
  });

test("a burst while the user clicks shows every line, 20 runs of 20", async () => {
  await reload();
  await logsTab();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let run = 0; run < 20; run++) {
    const lines = Array.from({ length: 20 }, (_, i) => `run ${run} line ${i}`);
    // The user clicks Follow off and on again, each click a render of its own, while the
    // lines come in: renders fall between the batches of one frame.
    const clicking = page.evaluate(
      () =>
        new Promise((done) => {
          const box = [...document.querySelectorAll(".logs-view label.check")].find((l) => l.textContent === "Follow").querySelector("input");
          let n = 0;
          const t = setInterval(() => {
            box.click();
            if (++n === 40) done(clearInterval(t));
          }, 4);
        }),
    );
    for (const l of lines) {
      app.send({ t: "log", level: "info", msg: l });
      await sleep(4);
    }
    await clicking;
    assert.equal(await follow().isChecked(), true);
    await page.getByText(lines.at(-1), { exact: true }).waitFor();
    const shown = await rows().locator(".log-message").allTextContents();
    assert.deepEqual(shown.slice(-20), lines, `run ${run}`);
  }
});

test("the icon style and the glow change what is drawn", async () => {
  const logo = page.locator(".brand-logo");
  const dot = page.locator(".side-foot .dot.lit");
  const drawn = async () => {
    await page.waitForFunction(() => document.querySelector(".brand-logo").complete);
    const box = await dot.boundingBox();
    const around = { x: box.x - 8, y: box.y - 8, width: box.width + 16, height: box.height + 16 };
    return { logo: await logo.screenshot(), dot: await page.screenshot({ clip: around }), filter: await logo.evaluate((e) => getComputedStyle(e).filter) };
  };
  await reload();
  const plain = await drawn();
  assert.equal(plain.filter, "none");
  for (const [settings, filter] of [
    [{ icon: "mono" }, "grayscale(1) contrast(1.15)"],
    [{ icon: "night" }, "invert(1) hue-rotate(180deg) brightness(0.9)"],
    [{ icon: "accent", accent: "#ef4444" }, "hue-rotate(-187deg)"],
  ]) {
    await reload(settings);
    const styled = await drawn();
    assert.equal(styled.filter, filter, JSON.stringify(settings));
    assert.notDeepEqual(styled.logo, plain.logo, `the logo is drawn otherwise with ${JSON.stringify(settings)}`);
    assert.deepEqual(styled.dot, plain.dot, "the live dot does not depend on the icon style");
  }
  await reload({ glow: false });
  const dull = await drawn();
  assert.notDeepEqual(dull.dot, plain.dot, "without glow the live dot is drawn without its halo");
  assert.deepEqual(dull.logo, plain.logo);
});

test("on the 12-hour clock the time, a long level and the message do not overlap", async () => {
  await reload({ hour12: true });
  await logsTab();
  app.send({ t: "log", level: "instrumentation", msg: "level of fifteen characters" });
  const line = rows().filter({ hasText: "level of fifteen characters" });
  await line.waitFor();
  const m = await line.evaluate((el) => {
    const box = (s) => el.querySelector(s).getBoundingClientRect();
    const time = el.querySelector(".log-time");
    const pill = el.querySelector(".log-level .pill");
    return {
      time: time.textContent, timeFits: time.scrollWidth <= time.clientWidth, timeRight: box(".log-time").right,
      levelLeft: box(".log-level").left, pillRight: box(".log-level .pill").right, levelRight: box(".log-level").right,
      pillCut: pill.scrollWidth > pill.clientWidth, pillTitle: pill.title, messageLeft: box(".log-message").left,
    };
  });
  assert.match(m.time, /^1[0-2]:\d\d:\d\d\.\d{3} [AP]M$/);
  assert.ok(m.timeFits, "the whole time shows in its column");
  assert.ok(m.timeRight <= m.levelLeft, `time ends at ${m.timeRight}, level starts at ${m.levelLeft}`);
  assert.ok(m.pillRight <= m.levelRight && m.levelRight <= m.messageLeft, JSON.stringify(m));
  assert.ok(m.pillCut, "a level wider than its column is cut");
  assert.equal(m.pillTitle, "INSTRUMENTATION");
});

test("light themes draw error lines in a red of at least 3:1 against their background", async () => {
  for (const theme of ["daylight", "paper"]) {
    await reload({ theme });
    await logsTab();
    app.send({ t: "log", level: "error", msg: `failed on ${theme}` });
    const line = rows().filter({ hasText: `failed on ${theme}` });
    await line.waitFor();
    const ratio = await line.evaluate((el) => {
      const rgba = (s) => s.match(/[\d.]+/g).map(Number);
      const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * (top[3] ?? 1) + bottom[i] * (1 - (top[3] ?? 1)));
      const list = rgba(getComputedStyle(el.closest(".log-list")).backgroundColor);
      const ground = over(rgba(getComputedStyle(el).backgroundColor), list);
      const ink = rgba(getComputedStyle(el.querySelector(".log-message")).color);
      const lum = (c) => {
        const l = c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
      };
      const [a, b] = [lum(ink), lum(ground)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    });
    assert.ok(ratio >= 3, `${theme}: ${ratio.toFixed(2)}:1`);
  }
});

test("a 1 MB message and an error with a 40,000-line stack draw without a frame over 100 ms", async () => {
  await reload();
  await logsTab();
  // A frame's length is the page's own work in it: its scripts and its rendering. Time the
  // main thread spent waiting (for the next frame, or for a core of a loaded machine) is not.
  await page.evaluate(() => {
    window.__frames = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const end = e.startTime + e.duration;
        const rendering = e.renderStart ? end - e.renderStart : 0;
        const tasks = e.scripts.filter((s) => !e.renderStart || s.startTime < e.renderStart).reduce((sum, s) => sum + s.duration, 0);
        window.__frames.push({ work: Math.round(tasks + rendering), duration: Math.round(e.duration), scripts: e.scripts.map((s) => `${s.invoker} ${Math.round(s.duration)}`) });
      }
    }).observe({ type: "long-animation-frame", buffered: false });
  });
  const words = "lorem ipsum dolor sit amet ";
  const message = words.repeat(Math.ceil(1_000_000 / words.length)).slice(0, 1_000_000);
  app.send({ t: "log", level: "info", msg: message });
  const big = rows().filter({ hasText: "lorem ipsum" });
  await big.waitFor({ timeout: 30000 });
  await big.dblclick();
  await page.waitForFunction((n) => (document.querySelector(".log-message.open")?.textContent.length ?? 0) >= n, 999_000, { timeout: 60000 });

  const stack = Array.from({ length: 40_000 }, (_, i) => `    at frame${i} (app.bundle.js:${i + 1}:17)`).join("\n");
  app.send({ t: "error", name: "RangeError", msg: message, stack });
  await page.locator('.side-item[data-tab="errors"]').click();
  await page.locator(".error-row").click({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector(".error-stack")?.textContent.endsWith("at frame39999 (app.bundle.js:40000:17)"), null, { timeout: 60000 });
  await page.waitForFunction((n) => document.querySelector(".error-message").textContent.length >= n, 999_000);
  // Two more frames, so the last one is reported.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const frames = await page.evaluate(() => window.__frames);
  const longest = Math.max(0, ...frames.map((f) => f.work));
  assert.ok(longest <= 100, `longest frame ${longest} ms: ${JSON.stringify(frames)}`);
});

test("at the cap with Follow off the lines being read stay where they are while 300 arrive", async () => {
  await reload();
  await logsTab();
  await sendLines(Array.from({ length: 3100 }, (_, i) => `first ${i}`), 1);
  await follow().uncheck();
  const list = page.locator(".log-list");
  await list.evaluate((el) => (el.scrollTop = Math.round(el.scrollHeight / 2) + 7));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const before = await firstVisible();
  assert.match(before.message, /^first \d+$/);
  await sendLines(Array.from({ length: 300 }, (_, i) => `then ${i}`), 2);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await firstVisible(), before);
  assert.equal(await rows().filter({ hasText: "then 299" }).count(), 0, "the end is not drawn while reading above");
});

test("alternating shades belong to the lines, not to the rows drawn", async () => {
  await reload({ altRows: true });
  await logsTab();
  await sendLines(Array.from({ length: 400 }, (_, i) => `shade ${i}`), 1);
  await follow().uncheck();
  const list = page.locator(".log-list");
  const shades = () =>
    list.evaluate((el) =>
      Object.fromEntries([...el.querySelectorAll(".log-line")].map((l) => [l.querySelector(".log-message").textContent, getComputedStyle(l).backgroundColor])),
    );
  await list.evaluate((el) => (el.scrollTop = 2000));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const a = await shades();
  const step = await rows().first().evaluate((el) => el.getBoundingClientRect().height);
  await list.evaluate((el, s) => (el.scrollTop += s * 25), step);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b = await shades();
  const both = Object.keys(a).filter((k) => k in b && k.startsWith("shade"));
  assert.ok(both.length > 10, `${both.length} lines drawn before and after`);
  assert.equal(new Set(both.map((k) => a[k])).size, 2, "two shades alternate");
  for (const k of both) assert.equal(b[k], a[k], k);
});

test("at 960 × 560 a device card is in view and a cut title shows in full on hover", async () => {
  await reload({}, { width: 960, height: 560 });
  const long = { ...HELLO, app: "Shop with a rather long application name", device: "Pixel 8 Pro of the test bench" };
  app.send(long);
  const card = page.locator(".device-card", { hasText: "Shop with a rather long" });
  await card.waitFor({ timeout: 10000 });
  const seen = await card.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const title = el.querySelector(".device-title");
    return { inView: r.top >= 0 && r.bottom <= innerHeight, hit: el.contains(hit), cut: title.scrollWidth > title.clientWidth, tip: title.title };
  });
  assert.deepEqual(seen, { inView: true, hit: true, cut: true, tip: "Shop with a rather long application name · Pixel 8 Pro of the test bench" });
  assert.equal(await page.locator(".side-foot").isVisible(), true);
  if (process.env.VX_SHOTS) await page.screenshot({ path: join(process.env.VX_SHOTS, "small-window.png") });
});

test("the page runs without errors", () => {
  assert.deepEqual(problems, []);
});
