// Geometry of the inspector views against the real core, with a python fake
// app: split panes and their dividers, the Layout screen's pointer at several
// window sizes, and tables at the smallest window.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { pageWithApp } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-panes-"));
const problems = [];
let page, app, stop;

const tab = (id) => page.locator(`.side-item[data-tab="${id}"]`);

after(async () => {
  if (stop) assert.equal(await stop(), 0, "vantrix-host ends cleanly at the end of its input");
  rmSync(tmp, { recursive: true, force: true });
});

const host_ = (id, frame, children = []) => ({ id, name: "View", host: true, frame, children });
// Ten strips stacked down the screen; a small view in the corner of the first.
const strips = Array.from({ length: 10 }, (_, i) => host_(`s${i}`, [0, i * 84.4, 390, 84.4], i === 0 ? [host_("small", [0, 0, 39, 20])] : []));
const LAYOUT = { t: "layout", screen: { width: 390, height: 844, scale: 3 }, root: { id: "root", name: "Root", host: false, children: strips }, nodes: 12 };
// The outlines in drawing order (depth-first).
const OUTLINED = ["s0", "small", ...strips.slice(1).map((s) => s.id)];

const now = Date.now();
const FIXTURES = [
  { t: "error", name: "TypeError", message: "boom", stack: "" },
  { t: "net.start", id: "n1", method: "GET", url: "https://api.test/a" },
  { t: "redux.action", action: { type: "cart/add" }, diff: [] },
  { t: "state", name: "app", value: {} },
  { t: "storage", name: "S", items: { k: "v" } },
  {
    t: "cache", total: 1, roots: [{ id: "r", name: "Images", path: "/data/cache", size: 10, count: 1 }],
    files: [{ root: "r", path: "photos/2024/holiday-at-the-sea.jpg", size: 10, kind: "image", owner: "Glide", mtime: now }],
  },
  { t: "plugin", id: "p", title: "Flags" },
  { t: "plugin.event", id: "p", row: { flag: "dark", on: true, a: 1, b: 2, c: 3, last: "end" } },
  LAYOUT,
  { t: "db.list", databases: [{ name: "main", kind: "sqlite", tables: ["users"] }] },
  { t: "ws.open", id: "s1", url: "wss://e.com/sock" },
  { t: "ws.frame", id: "s1", dir: "in", data: "hi" },
  { t: "nav", path: ["Home"], routes: [{ key: "home-1", name: "Home", focused: true }] },
  { t: "query.list", queries: [{ hash: '["todos"]', key: ["todos"], status: "success", fetchStatus: "idle", observers: 1, stale: false, data: null }] },
  { t: "analytics", provider: "a", name: "open" },
];

before(async () => {
  ({ page, app, stop } = await pageWithApp(join(tmp, "appdata"), problems, { t: "hello", app: "Shop", platform: "ios", device: "iPhone", sdk: "rn", rn: "0.76" }));
  for (const f of FIXTURES) app.send(f);
  await page.locator('.side-item[data-tab="plugin:p"]').waitFor();
});

// Each split pane: its tab, what to click so the pane shows, and per divider (in page order) the pane's first width, its least width and its side.
const PANES = [
  ["errors", null, [[380, 260, "left"]]],
  ["network", '.net-row[data-id]', [[460, 320, "right"]]],
  ["state", '.state-view .segmented button:has-text("Actions")', [[360, 240, "left"]]],
  ["storage", null, [[340, 220, "left"]]],
  ["cache", ".trow", [[340, 240, "right"]]],
  ["plugin:p", ".plugin-table .trow", [[380, 240, "right"]]],
  ["layout", null, [[360, 240, "left"], [320, 240, "right"]]],
  ["database", null, [[240, 180, "left"]]],
  ["websocket", null, [[280, 200, "left"], [380, 260, "right"]]],
  ["navigation", null, [[340, 240, "right"]]],
  ["queries", null, [[400, 280, "right"]]],
  ["analytics", null, [[360, 260, "right"]]],
];

const dividerBox = (i) => page.locator(".view .pane-divider").nth(i).boundingBox();
// The width of the pane a divider belongs to: the one before it for a left pane, after it for a right one.
const paneWidth = (i, side) =>
  page.locator(".view .pane-divider").nth(i).evaluate((d, side) => (side === "left" ? d.previousElementSibling : d.nextElementSibling).getBoundingClientRect().width, side);

async function drag(i, dx) {
  const b = await dividerBox(i);
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y, { steps: 4 });
  await page.mouse.up();
}

test("every split pane starts at its width, follows a 60 px drag and stops at its least width", async () => {
  const want = [];
  const got = [];
  for (const [id, show, dividers] of PANES) {
    await tab(id).click();
    if (show) await page.locator(show).first().click();
    await page.locator(".view .pane-divider").nth(dividers.length - 1).waitFor();
    assert.equal(await page.locator(".view .pane-divider").count(), dividers.length, id);
    for (const [i, [start, min, side]] of dividers.entries()) {
      want.push([id, i, start, start - 60, min, min + 60]);
      const width = async () => Math.round(await paneWidth(i, side));
      const widths = [await width()];
      const wider = side === "left" ? 60 : -60;
      for (const dx of [-wider, -wider * 20, wider]) {
        await drag(i, dx);
        widths.push(await width());
      }
      got.push([id, i, ...widths]);
    }
  }
  // [tab, divider, first width, 60 px narrower, after a long drag, then 60 px wider]
  assert.deepEqual(got, want);
});

test("Layout: the pointer at the centre of each drawn outline highlights that node, at every window size", async () => {
  for (const [width, height] of [[1360, 1100], [1100, 700], [960, 1000], [1500, 500]]) {
    await page.setViewportSize({ width, height });
    // A fresh tab: panes at their first widths.
    await tab("queries").click();
    await tab("layout").click();
    const outlines = page.locator(".layout-outlines rect");
    await outlines.nth(OUTLINED.length - 1).waitFor();
    const boxes = await outlines.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    for (const [i, id] of OUTLINED.entries()) {
      const b = boxes[i];
      app.received.length = 0;
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      const sent = await app.next((s) => s.startsWith('{"t":"layout.highlight"'));
      assert.equal(sent, JSON.stringify({ t: "layout.highlight", id }), `${width} × ${height}, ${id}`);
      const hov = await page.locator(".layout-hov").evaluate((e) => e.getBoundingClientRect().toJSON());
      for (const k of ["x", "y", "width", "height"]) assert.ok(Math.abs(hov[k] - b[k]) < 1, `${width} × ${height}, ${id}: the hover outline lies on the node`);
    }
    const last = boxes[OUTLINED.length - 1];
    await page.mouse.click(last.x + last.width / 2, last.y + last.height / 2);
    assert.equal(await page.locator(".layout-row.selected").getAttribute("data-node"), OUTLINED.at(-1), `${width} × ${height}: click`);
  }
  await page.setViewportSize({ width: 1360, height: 820 });
});

// Per table: its tab, the row to select so its detail pane shows, its scrolling box, its name cell, the least
// readable width of that cell (a plugin's columns are all data, each at least 80 px) and its last cell.
const TABLES = [
  ["cache", ".trow", ".cache-table", ".trow .td.grow", 120, ".trow .td:last-child"],
  ["plugin:p", ".plugin-table .trow", ".plugin-table", ".plugin-table .trow .td:nth-child(2)", 80, ".plugin-table .trow .td:last-child"],
  ["websocket", ".ws-frame", ".ws-view .pane.grow", ".ws-frame .ws-data", 120, ".ws-frame > :last-child"],
];

test("at the smallest window each table beside its detail pane keeps its names readable and its last column in reach", async () => {
  await page.setViewportSize({ width: 960, height: 560 });
  const got = [];
  for (const [id, row, scroller, name, least, last] of TABLES) {
    await tab(id).click();
    await page.locator(row).first().click();
    const nameBox = await page.locator(name).first().evaluate((e) => e.getBoundingClientRect().toJSON());
    await page.locator(scroller).evaluate((e) => (e.scrollLeft = e.scrollWidth));
    const lastShown = await page.locator(last).first().evaluate((e) => {
      const r = e.getBoundingClientRect();
      return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    got.push([id, nameBox.width >= least, lastShown]);
  }
  // [tab, the name cell at least its least width, the last cell drawn once the box is scrolled to its end]
  assert.deepEqual(got, TABLES.map(([id]) => [id, true, true]));
  await page.setViewportSize({ width: 1360, height: 820 });
});

test("the page runs under its policy without errors", () => {
  assert.deepEqual(problems, []);
});
