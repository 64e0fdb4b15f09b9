// Big bodies and long URLs in the Network tab's detail pane: vantrix-host --serve
// in Debian's Chromium, with a python fake app.
// env: VX_HOST (vantrix-host), VX_WEB (the web/ folder).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { eventually, pageWithApp } from "./support.mjs";

const tmp = mkdtempSync(join(tmpdir(), "vx-bodies-"));
const problems = [];
let page, app, stop;

before(async () => {
  ({ page, app, stop } = await pageWithApp(join(tmp, "appdata"), problems, { t: "hello", app: "Shop", platform: "android", device: "Pixel" }));
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.locator('.side-item[data-tab="network"]').click();
});

after(async () => {
  await stop?.();
  rmSync(tmp, { recursive: true, force: true });
});

const row = (id) => page.locator(`.net-list .net-row[data-id$=":${id}"]`);
const detailUrl = () => page.locator(".net-detail-url").textContent();

/** A JSON array of about `bytes` characters already in the Text view's form: sorted keys, two-space indent. */
function formattedJson(bytes) {
  const items = [];
  for (let i = 0, size = 0; size < bytes; i++) {
    const item = { a: [i, "é ✓ \"quoted\""], id: i, name: `item ${i}`, z: { deep: "x".repeat(i % 60) } };
    items.push(item);
    size += 110 + (i % 60);
  }
  return JSON.stringify(items, null, 2);
}

test("a 20 MB body in Text mode: another row can be chosen while it is formatted, and copy gives every byte", async () => {
  const body = formattedJson(20e6);
  app.send({ t: "net.start", id: "small", method: "GET", url: "https://api.test/small" });
  app.send({ t: "net.end", id: "small", status: 200, body: '{"ok":true}' });
  app.send({ t: "net.start", id: "big", method: "GET", url: "https://api.test/big" });
  app.send({ t: "net.end", id: "big", status: 200, body });
  await row("big").click({ timeout: 60000 });
  const text = page.locator(".net-body-bar").getByRole("button", { name: "Text" });
  await text.click();
  // The page answers a click while the body is being formatted.
  await row("small").click();
  await eventually(async () => assert.equal(await detailUrl(), "https://api.test/small"));
  await page.locator(".json-tree").waitFor();

  await row("big").click();
  await text.click();
  const view = page.locator(".net-detail .text-view");
  await view.locator(".tv-row").first().waitFor({ timeout: 120000 });
  assert.equal(await view.locator(".tv-row").first().textContent(), "[");
  const drawn = await view.locator(".tv-row").count();
  assert.ok(drawn < 200, `${drawn} rows drawn`);
  await view.click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Control+c");
  const copied = await eventually(async () => {
    const got = await page.evaluate(async () => {
      const t = await navigator.clipboard.readText();
      const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(t));
      return { length: t.length, sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("") };
    });
    assert.ok(got.length > 1000);
    return got;
  }, 60000);
  assert.deepEqual(copied, { length: body.length, sha: createHash("sha256").update(body).digest("hex") });

  // A selection inside the view copies the text it covers.
  const firstRows = await view.locator(".tv-row").evaluateAll((rows) => rows.slice(0, 3).map((r) => r.textContent));
  await view.locator(".tv-row").nth(0).click();
  await view.evaluate((el) => {
    const rows = el.querySelectorAll(".tv-row");
    getSelection().setBaseAndExtent(rows[0].firstChild, 0, rows[2].firstChild, rows[2].textContent.length);
  });
  await page.keyboard.press("Control+c");
  await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), firstRows.join("\n")));
});

test("a 3,000-character URL leaves the buttons, the pages and the body in view at 1280 × 820", async () => {
  const url = `https://api.test/${"segment/".repeat(374)}end`;
  assert.ok(url.length >= 3000);
  app.send({ t: "net.start", id: "long", method: "GET", url });
  app.send({ t: "net.end", id: "long", status: 200, body: '{"a":1}' });
  await row("long").click();
  await eventually(async () => assert.equal(await detailUrl(), url));
  const inView = (loc) =>
    loc.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.bottom <= innerHeight && (hit === el || el.contains(hit));
    });
  for (const name of ["Repeat", "Edit…", "Mock", "cURL"]) {
    assert.ok(await inView(page.locator(".net-detail-buttons").getByRole("button", { name, exact: true })), `${name} is out of view`);
  }
  assert.ok(await inView(page.locator(".net-detail-pages").getByRole("button", { name: "Response" })));
  assert.ok(await inView(page.locator(".net-detail .json-tree")));
  // The URL is whole: its own box scrolls.
  const box = await page.locator(".net-detail-url").evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
  assert.ok(box.scroll > box.client);
  assert.deepEqual(problems, []);
});
