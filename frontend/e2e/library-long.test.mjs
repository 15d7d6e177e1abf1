// A long local folder in a real browser against the real program: the list mounts only the rows
// near the viewport, yet every file is reachable by scrolling, the last one included, and a row
// far down opens its lap table, hands a lap to the analyzer and keeps its lap table in the scroll
// range.

import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openLibrary, screenshot, until, writeLapsFile } from "./harness.mjs";

const FILES = 150;
const fileName = (i) => `long_${String(i).padStart(3, "0")}.ibt`;

describe("library, a long local folder", () => {
  let program;
  let browser;
  let page;
  let work;
  let folder;
  // The files in the order the list shows them, read in the first test.
  let order = [];

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-library-long-"));
    folder = join(work, "telemetry");
    mkdirSync(folder, { recursive: true });
    // Two lap counts, so a file's lap table says which file it belongs to.
    const sources = [3, 4].map((laps) => writeLapsFile(join(work, `source-${laps}.ibt`), laps));
    for (let i = 0; i < FILES; i++) copyFileSync(sources[i % 2], join(folder, fileName(i)));

    ({ program, browser, page } = await openLibrary(folder));
    await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
    await page
      .getByTestId("local-pane")
      .getByTestId("list-count")
      .getByText(`${FILES} / ${FILES} items`)
      .waitFor({ timeout: 60000 });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const pane = () => page.getByTestId("local-pane");
  const scroller = () => pane().getByTestId("telemetry-list");
  const row = (name) => pane().getByTestId("telemetry-item").filter({ hasText: name });
  // Whether the element lies wholly inside the list's visible box.
  const inView = (locator) =>
    locator.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const view = el.closest('[data-testid="telemetry-list"]').getBoundingClientRect();
      return box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    });
  const scrollTo = (where) =>
    scroller().evaluate((el, y) => {
      el.scrollTop = y === "end" ? el.scrollHeight : y;
    }, where);

  it("mounts a screenful of rows and reaches every file by scrolling, the last one included", async () => {
    const firstRow = pane().locator('[role="listitem"][aria-posinset="1"]');
    await firstRow.waitFor();
    const mounted = await pane().getByTestId("telemetry-item").count();
    assert.ok(mounted > 5 && mounted < FILES / 2, `${mounted} rows mounted of ${FILES}`);

    // Down the list a screenful at a time, reading each mounted row's place and file.
    const seen = new Map();
    for (let step = 0; step < 100; step++) {
      const rows = await scroller().evaluate((el) =>
        [...el.querySelectorAll('[role="listitem"]')].map((r) => [
          Number(r.getAttribute("aria-posinset")),
          r.querySelector('[data-testid="item-name"]').textContent,
          r.querySelector('[data-testid="lap-count"]').textContent,
        ]),
      );
      for (const [at, name, laps] of rows) seen.set(at, { name, laps });
      const end = await scroller().evaluate((el) => {
        const before = el.scrollTop;
        el.scrollTop += el.clientHeight;
        return el.scrollTop === before;
      });
      if (end) break;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    assert.equal(seen.size, FILES);
    order = [...seen.keys()]
      .sort((a, b) => a - b)
      .map((at) => {
        const { name, laps } = seen.get(at);
        const file = name.match(/^long_\d+\.ibt/)?.[0] ?? name;
        return {
          name: file,
          path: join(folder, file),
          laps: Number(laps.match(/^(\d+) laps$/)?.[1]),
        };
      });
    assert.deepEqual(
      order.map((f) => f.name).sort(),
      Array.from({ length: FILES }, (_, i) => fileName(i)),
    );
    // Each file shows the lap count of the file it was copied from: two counts, by parity.
    const lapsOf = (parity) =>
      new Set(order.filter((f) => Number(f.name.slice(5, 8)) % 2 === parity).map((f) => f.laps));
    assert.equal(lapsOf(0).size, 1);
    assert.equal(lapsOf(1).size, 1);
    assert.notDeepEqual(lapsOf(0), lapsOf(1));
    assert.equal(await row(order[FILES - 1].name).count(), 1);
    assert.equal(await row(order[0].name).count(), 0);

    await scrollTo("end");
    const last = row(order[FILES - 1].name);
    await last.waitFor();
    assert.ok(await inView(last), "the last file's row is in view at the end of the list");
    const position = await last.evaluate((el) =>
      el.closest('[role="listitem"]').getAttribute("aria-posinset"),
    );
    assert.equal(position, String(FILES));
    // Nothing lies past the last row but the list's own padding.
    const gap = await scroller().evaluate((el) => {
      const rows = el.querySelectorAll('[data-testid="telemetry-item"]');
      const lastRow = rows[rows.length - 1].getBoundingClientRect();
      return el.getBoundingClientRect().bottom - lastRow.bottom;
    });
    assert.ok(gap >= 0 && gap < 60, `space under the last row: ${gap}px`);
    await screenshot(page, "library-long-end");

    await scrollTo(0);
    await row(order[0].name).waitFor();
    assert.ok(await inView(row(order[0].name)));
  });

  it("opens a far row's lap table, analyzes a lap, and keeps the table in reach", async () => {
    const far = order[FILES - 20];
    const target = row(far.name);
    // Scroll down in steps, as a wheel does, until the row is there.
    await until("the far row", async () => {
      if ((await target.count()) > 0) return true;
      await scroller().evaluate((el) => (el.scrollTop += 400));
      return false;
    });
    await target.scrollIntoViewIfNeeded();
    const toggle = target.getByRole("button", { expanded: false });
    // The keyboard opens it as a click does.
    await toggle.focus();
    await page.keyboard.press("Enter");
    const table = target.getByTestId("lap-table");
    await table.waitFor();
    const laps = table.getByTestId("lap-row");
    assert.equal(await laps.count(), far.laps);

    await laps.nth(1).locator("[data-analyze-lap]").click();
    const keys = await page.evaluate(() =>
      window.__gridluneAnalyzer.analyzerStore.state.laps.map((l) => l.key),
    );
    assert.deepEqual(keys, [`local:${far.path}:1`]);
    assert.equal(await laps.nth(1).locator("[data-analyze-lap]").textContent(), "Added");

    // The grown row pushes the rows under it down: the end of the list is still reachable.
    await scrollTo("end");
    const last = row(order[FILES - 1].name);
    await last.waitFor();
    assert.ok(await inView(last));

    // Scrolled away and back, the entry is still the expanded one with its table.
    await scrollTo(0);
    await row(order[0].name).waitFor();
    assert.equal(await target.count(), 0);
    await until("the far row again", async () => {
      if ((await target.getByTestId("lap-table").count()) > 0) return true;
      await scroller().evaluate((el) => (el.scrollTop += 400));
      return false;
    });
    await target.getByTestId("lap-table").scrollIntoViewIfNeeded();
    assert.ok(await inView(target.getByTestId("lap-table")), "the lap table scrolls into view");
    await screenshot(page, "library-long-far-row");
    await target.getByRole("button", { expanded: true }).click();
    await table.waitFor({ state: "detached" });
  });

  it("searches the whole folder, not only the mounted rows", async () => {
    const wanted = order[FILES - 3].name;
    await scrollTo(0);
    await pane().getByRole("textbox", { name: "Search…" }).fill(wanted.replace(".ibt", ""));
    await pane().getByTestId("list-count").getByText(`1 / ${FILES} items`).waitFor();
    assert.equal(await pane().getByTestId("telemetry-item").count(), 1);
    assert.ok(await inView(row(wanted)));
    await pane().getByRole("textbox", { name: "Search…" }).fill("");
    await pane().getByTestId("list-count").getByText(`${FILES} / ${FILES} items`).waitFor();
  });
});
