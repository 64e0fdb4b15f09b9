// A pointer sweep over the Layout view's screen outline: the longest frame while
// the pointer crosses a 20,000-node snapshot, beside the same sweep over an empty
// snapshot in the same run. Aim: no frame over 50 ms.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { pageWithApp } from "../tests/e2e/support.mjs";

process.env.VX_HOST = process.argv[2];
const NODES = 20000;
const STEPS = 300;
const tmp = mkdtempSync(join(tmpdir(), "vx-layout-bench-"));
const problems = [];

const { page, app, stop } = await pageWithApp(join(tmp, "appdata"), problems, { t: "hello", app: "Bench", platform: "ios", device: "Sim", sdk: "rn" });
await page.locator('.side-item[data-tab="layout"]').click();

// 200 rows of 100 cells on a 390 × 2000 screen, every cell a native view: a wide tree, not a deep one,
// with whole-number frames so that the record stays within the fake app's line limit.
function snapshot(n) {
  const rows = [];
  for (let r = 0; r * 100 < n; r++) {
    const cells = [];
    for (let c = 0; c < 100 && r * 100 + c < n; c++) cells.push({ id: `${r}-${c}`, host: 1, frame: [(c % 10) * 39, r * 10 + Math.floor(c / 10), 39, 1] });
    rows.push({ id: `r${r}`, host: 1, frame: [0, r * 10, 390, 10], children: cells });
  }
  return { t: "layout", screen: { width: 390, height: 2000, scale: 1 }, nodes: n, root: { id: "root", host: 1, frame: [0, 0, 390, 2000], children: rows } };
}

async function sweep() {
  const box = await page.locator(".layout-screen").boundingBox();
  const worst = page.evaluate(
    () =>
      new Promise((resolve) => {
        let last = performance.now();
        let longest = 0;
        const tick = (t) => {
          longest = Math.max(longest, t - last);
          last = t;
          if (!window.__sweepDone) requestAnimationFrame(tick);
          else resolve(longest);
        };
        window.__sweepDone = false;
        requestAnimationFrame(tick);
      }),
  );
  for (let i = 0; i <= STEPS; i++) {
    const f = i / STEPS;
    await page.mouse.move(box.x + box.width * f, box.y + box.height * (0.5 + 0.45 * Math.sin(f * 12)));
  }
  await page.evaluate(() => (window.__sweepDone = true));
  return worst;
}

app.send({ t: "layout", screen: { width: 390, height: 2000, scale: 1 }, nodes: 0, root: { id: "root", host: 1, frame: [0, 0, 390, 2000], children: [] } });
await page.getByText("0 views").waitFor();
const empty = await sweep();
app.send(snapshot(NODES));
await page.getByText(`${NODES} views`).waitFor({ timeout: 60000 });
const full = await sweep();
console.log(`empty pane: longest frame ${empty.toFixed(1)} ms over a ${STEPS}-step sweep`);
console.log(`${NODES} nodes: longest frame ${full.toFixed(1)} ms (${(full / Math.max(empty, 1)).toFixed(1)}x empty) — ${full <= 50 ? "within" : "OVER"} 50 ms`);
if (problems.length) console.log(`page errors: ${problems.join("; ")}`);
await stop();
rmSync(tmp, { recursive: true, force: true });
