// Big bodies: a fake app sends a request with a 5 MB and one with a 20 MB JSON
// response; each is shown in the Tree view (the baseline, parsed once and drawn
// a level at a time) and then in the Text view; a 3 MB breakpoint response, the
// edit dialog and the mock editor of the 5 MB body follow. For each: the longest
// frame and the longest task in the page while it comes into view.
// Aims: no frame over 100 ms up to 5 MB, no task over 300 ms at 20 MB.
import { startBench } from "./page_support.mjs";

function watchTasks() {
  window.__tasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__tasks.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
}

const { page, app, stop } = await startBench(process.argv[2], { init: { script: watchTasks } });

/** A JSON array of small objects, compact, of about `bytes` characters. */
function jsonBody(bytes) {
  const items = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const item = JSON.stringify({ id: i, name: `item ${i}`, tags: ["a", "b"], price: 12.5 + i, ok: i % 2 === 0, nested: { z: "v".repeat(i % 40), a: [i, i + 1] } });
    items.push(item);
    size += item.length + 1;
  }
  return `[${items.join(",")}]`;
}

/** Runs `action`, then waits for `shown`; the longest frame and the longest task meanwhile. */
async function measure(action, shown) {
  await page.evaluate(() => {
    window.__tasks.length = 0;
    const f = (window.__frames = { worst: 0, last: performance.now(), on: true });
    const tick = (t) => {
      f.worst = Math.max(f.worst, t - f.last);
      f.last = t;
      if (f.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await action();
  await shown.waitFor({ timeout: 120000 });
  // Two more frames: the one that draws what was waited for is counted.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => {
    window.__frames.on = false;
    return { frame: window.__frames.worst, task: Math.max(0, ...window.__tasks) };
  });
}

const line = (what, m, aim) =>
  `${what}: longest frame ${m.frame.toFixed(0)} ms, longest task ${m.task.toFixed(0)} ms${aim ? ` ${aim(m) ? "ok" : "OVER"}` : ""}`;

await page.locator('.side-item[data-tab="network"]').click();
const sizes = { b5: 5e6, b20: 20e6 };
const bodies = {};
for (const [id, bytes] of Object.entries(sizes)) {
  bodies[id] = jsonBody(bytes);
  app.stdin.write(JSON.stringify({ t: "net.start", id, method: "POST", url: `https://api.example.com/${id}`, headers: { "Content-Type": "application/json" }, body: id === "b5" ? bodies[id] : "{}" }) + "\n");
  app.stdin.write(JSON.stringify({ t: "net.end", id, status: 200, ms: 10, size: bytes, headers: { "Content-Type": "application/json" }, body: bodies[id] }) + "\n");
}
const row = (id) => page.locator(`.net-row[data-id$=":${id}"]`);
await row("b20").waitFor({ timeout: 120000 });
await page.waitForTimeout(1000);

const figures = [];
for (const id of ["b5", "b20"]) {
  const mb = sizes[id] / 1e6;
  const aim = id === "b5" ? (m) => m.frame <= 100 : (m) => m.task <= 300;
  const tree = await measure(() => row(id).click(), page.locator(".net-detail .json-tree"));
  figures.push(line(`${mb} MB body, Tree view (baseline)`, tree));
  const textView = await measure(() => page.locator(".net-body-bar").getByRole("button", { name: "Text" }).click(), page.locator(".net-detail .text-view .tv-row").first());
  figures.push(line(`${mb} MB body, Text view`, textView, aim));
}

const b5 = (m) => m.frame <= 100;
for (const [what, item] of [["5 MB request body in the edit dialog", "Edit and repeat…"], ["5 MB response in the mock editor", "Mock this response…"]]) {
  const opened = await measure(async () => {
    await row("b5").click({ button: "right" });
    await page.getByRole("menuitem", { name: item }).click();
  }, page.locator(".modal .big-text textarea").first());
  figures.push(line(what, opened, b5));
  await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
}

const bpBody = jsonBody(3e6);
const bp = await measure(
  async () => app.stdin.write(JSON.stringify({ t: "bp.hit", id: "bp1", phase: "response", request: { method: "GET", url: "https://api.example.com/bp" }, response: { status: 200, headers: {}, body: bpBody } }) + "\n"),
  page.locator(".modal .big-text textarea").first(),
);
figures.push(line("3 MB breakpoint response", bp, b5));
await page.locator(".modal").getByRole("button", { name: "Continue" }).click();

for (const f of figures) console.log(f);
await stop();
