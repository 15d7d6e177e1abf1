// The analysis page as a driver reads it when comparing laps of two recordings: which lap the
// others are measured against, which lap is which, whether every lap and chart can be seen at
// a small window, and where on the lap the pointer is. Screenshots of two and five laps at
// 1600×1000 and 1000×700, light and dark.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  addLocalLap,
  invokeUntilAnswered,
  screenshot,
  startBrowser,
  startProgram,
  writeLapsFile,
} from "./harness.mjs";

async function addLap(page, file, lap) {
  assert.equal(await addLocalLap(page, file, lap), "ok");
}

describe("analysis page comparing laps of two recordings", () => {
  let program;
  let browser;
  let page;
  let work;
  let fileA;
  let fileB;

  // Opens the analysis page afresh with these laps ([file, lap] pairs) and waits for every load.
  async function analyse(picked) {
    await page.goto(program.launchUrl);
    await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
      timeout: 15000,
    });
    for (const [file, lap] of picked) await addLap(page, file, lap);
    await page.getByTestId("analyzer-entry").click();
    await page.getByTestId("start-analyze").click();
    await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    await page.waitForFunction(
      (n) => {
        const s = window.__gridluneAnalyzer.analysisData?.state;
        return (
          s !== undefined &&
          s.seriesMap.get("RRspeed")?.size === n &&
          s.deltaMap.size === n &&
          s.trackLaps.length === n &&
          !s.loadingData &&
          document.querySelector("[data-chart] canvas") !== null
        );
      },
      picked.length,
      { timeout: 120000 },
    );
    await page.waitForTimeout(300);
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-compare-"));
    const a = writeLapsFile(join(work, "session-a.ibt"), 3, 60);
    const b = writeLapsFile(join(work, "session-b.ibt"), 3, 58);
    program = await startProgram();
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1600, height: 1000 });
    page.on("console", (m) => {
      if (m.type() === "error") console.log(`[page ${m.type()}] ${m.text()}`);
    });
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
      timeout: 15000,
    });
    fileA = (await invokeUntilAnswered(page, "analyze_file", { path: a })).ok;
    fileB = (await invokeUntilAnswered(page, "analyze_file", { path: b })).ok;
    assert.ok(fileA && fileB);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const full = (file) =>
    file.laps.filter((l) => !l.flags.includes("OUT_LAP") && l.durationSeconds > 30);

  it("never measures against the out lap unless the driver chooses it", async () => {
    const out = fileA.laps.find((l) => l.flags.includes("OUT_LAP"));
    assert.ok(out && out.durationSeconds < 30, JSON.stringify(fileA.laps));
    const [l1, l2] = full(fileA);
    // The out lap first: it is the primary lap, and the fastest of the three.
    await analyse([
      [fileA, out],
      [fileA, l1],
      [fileA, l2],
    ]);
    const rows = () =>
      page.evaluate(() =>
        [...document.querySelectorAll("[data-testid=lap-list] li")].map((li) => ({
          key: li.dataset.lapKey,
          kind: li.querySelector("[data-lap-kind]")?.dataset.lapKind ?? null,
          purple: li.querySelector(".text-purple-500") !== null,
          reference:
            li.querySelector("[data-testid=reference-lap]")?.getAttribute("aria-pressed") ===
            "true",
          gap: li.children[li.children.length - 2]?.textContent,
        })),
      );
    const before = await rows();
    const fastest = [l1, l2].sort((x, y) => x.durationSeconds - y.durationSeconds)[0];
    const outRow = before.find((r) => r.kind === "outLap");
    assert.ok(outRow, JSON.stringify(before));
    assert.ok(!outRow.purple && !outRow.reference, JSON.stringify(before));
    const ref = before.find((r) => r.reference);
    assert.ok(
      ref && ref.purple && ref.key.endsWith(`:${fastest.lapNumber}`),
      JSON.stringify(before),
    );
    assert.match(outRow.gap, /^-\d+\.\d{3}$/, JSON.stringify(before));
    // The deltas and the sector table measure against that lap too.
    const state = () =>
      page.evaluate(() => ({
        main: window.__gridluneAnalyzer.analysisData.state.deltaMainKey,
        head: document.querySelector("[data-testid=sector-times] thead th:nth-child(2)")
          ?.textContent,
        purple: [...document.querySelectorAll("[data-testid=sector-times] tbody tr")].map((tr) =>
          [...tr.querySelectorAll("td")].slice(1).map((td) => td.dataset.best === "true"),
        ),
        heads: [...document.querySelectorAll("[data-testid=sector-times] thead th")]
          .slice(1)
          .map((th) => th.textContent),
      }));
    const s = await state();
    assert.equal(s.main, ref.key, JSON.stringify(s));
    assert.equal(s.head, `Lap ${fastest.lapNumber + 1}`, JSON.stringify(s));
    const outColumn = s.heads.indexOf(`Lap ${out.lapNumber + 1}`);
    assert.ok(outColumn > 0, JSON.stringify(s));
    assert.ok(
      s.purple.every((row) => !row[outColumn]),
      JSON.stringify(s),
    );
    await screenshot(page, "compare-reference-default");
    // The driver chooses the slower lap: the sector table and the deltas follow.
    const slower = before.find((r) => !r.kind && !r.reference);
    await page.locator(`li[data-lap-key="${slower.key}"] [data-testid=reference-lap]`).click();
    await page.waitForFunction(
      (key) => window.__gridluneAnalyzer.analysisData.state.deltaMainKey === key,
      slower.key,
      { timeout: 30000 },
    );
    const chosen = await state();
    assert.equal(
      chosen.head,
      `Lap ${Number(slower.key.split(":").pop()) + 1}`,
      JSON.stringify(chosen),
    );
    const after = await rows();
    assert.ok(after.find((r) => r.key === slower.key).reference, JSON.stringify(after));
    assert.match(after.find((r) => r.key === ref.key).gap, /^-\d+\.\d{3}$/, JSON.stringify(after));
    await screenshot(page, "compare-reference-chosen");
  });

  it("tells laps of one number from two recordings apart", async () => {
    const [a1, a2, a3] = full(fileA);
    const [b1, b2] = full(fileB);
    await analyse([
      [fileA, a1],
      [fileA, a2],
      [fileA, a3],
      [fileB, b1],
      [fileB, b2],
    ]);
    const heads = await page.evaluate(() =>
      [...document.querySelectorAll("[data-testid=sector-times] thead th")]
        .slice(1)
        .map((th) => th.textContent),
    );
    assert.equal(heads.length, 5, JSON.stringify(heads));
    assert.equal(new Set(heads).size, 5, JSON.stringify(heads));
    for (const lap of [a1, a2]) {
      const label = `Lap ${lap.lapNumber + 1}`;
      assert.ok(heads.includes(`${label} · session-a`), JSON.stringify(heads));
      assert.ok(heads.includes(`${label} · session-b`), JSON.stringify(heads));
    }
    // The tooltip rows carry the same labels.
    const chart = await page.locator("[data-chart]").nth(1).boundingBox();
    await page.mouse.move(chart.x + chart.width * 0.5, chart.y + chart.height * 0.5);
    await page.waitForTimeout(150);
    const tip = await page.evaluate(
      () => document.querySelectorAll("[data-testid=chart-overlay]")[1].dataset.tooltip,
    );
    assert.ok(tip.includes("session-b"), tip);
    await screenshot(page, "compare-five-laps-labels");
    await page.mouse.move(0, 0);
  });

  it("tells where on the lap the pointer and a zoomed chart are", async () => {
    const [a1] = full(fileA);
    const [b1] = full(fileB);
    await analyse([
      [fileA, a1],
      [fileB, b1],
    ]);
    // The tooltip's first line: lap percent and metres (the track is 4318 m long).
    const chart = await page.locator("[data-chart]").nth(1).boundingBox();
    await page.mouse.move(chart.x + chart.width * 0.5, chart.y + chart.height * 0.5);
    await page.waitForTimeout(150);
    const position = await page.evaluate(
      () =>
        document.querySelectorAll("[data-testid=chart-overlay]")[1].dataset.tooltip.split("\n")[0],
    );
    const m = /^(\d+\.\d\d) % · ([\d,]+) m$/.exec(position);
    assert.ok(m, position);
    assert.ok(
      Math.abs((Number(m[1]) / 100) * 4318 - Number(m[2].replace(/,/g, ""))) <= 3,
      position,
    );
    // Only the bottom chart keeps room for its x labels, which read the lap position.
    const grids = await page.evaluate(() =>
      [...document.querySelectorAll("[data-chart]")].map((p) => p.dataset.xLabels),
    );
    assert.deepEqual(
      grids,
      grids.map((_, i) => (i === grids.length - 1 ? "true" : "false")),
    );
    // A zoomed window is marked on the map, on every lap's path.
    assert.equal(await page.getByTestId("map-window").count(), 0);
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(600);
    const mark = await page.evaluate(() => {
      const g = document.querySelector("[data-testid=map-window]");
      return { range: g?.dataset.range, runs: g?.querySelectorAll("polyline").length ?? 0 };
    });
    const saved = await page.evaluate(() =>
      JSON.parse(localStorage.getItem("gridlune.analysisPrefs") ?? "{}"),
    );
    assert.ok(mark.runs >= 2, JSON.stringify(mark));
    const [s, e] = mark.range.split("-").map(Number);
    assert.ok(e - s < 60 && s >= 0 && e <= 100, JSON.stringify({ mark, saved }));
    await page.mouse.move(chart.x + chart.width * 0.3, chart.y + chart.height * 0.5);
    await page.waitForTimeout(150);
    await screenshot(page, "compare-zoomed-window-on-map");
    // Back to the whole lap: the mark goes.
    await page.evaluate(() => localStorage.removeItem("gridlune.analysisPrefs"));
    await page.mouse.move(0, 0);
  });

  // What a driver sees at a large and at a small window, light and dark: every lap in the
  // sector table, a usable map and usable charts whose labels can be read.
  for (const count of [2, 5])
    it(`shows ${count} laps of two recordings whole at 1600×1000 and 1000×700`, async () => {
      const [a1, a2, a3] = full(fileA);
      const [b1, b2] = full(fileB);
      const picked = [
        [fileA, a1],
        [fileB, b1],
        [fileA, a2],
        [fileB, b2],
        [fileA, a3],
      ].slice(0, count);
      await page.setViewportSize({ width: 1600, height: 1000 });
      await analyse(picked);
      for (const [width, height] of [
        [1600, 1000],
        [1000, 700],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(400);
        const m = await measure(page);
        const why = `${width}×${height}: ${JSON.stringify(m)}`;
        // every lap's column can be seen: inside the table's box or reachable by its scrollbar
        assert.equal(m.sectorColumns, count, why);
        // at the large window every column fits; at the small one, where five do not, the
        // table scrolls sideways under its sector names
        assert.ok(m.sectorFits || (width < 1600 && m.sectorScrolls), why);
        assert.ok(m.map.height >= 200 && m.map.width >= 200, why);
        for (const c of m.charts) {
          assert.ok(c.plot >= 80, why);
          // labels of the y axis no closer than they can be read
          for (let i = 1; i < c.labels.length; i++)
            assert.ok(Math.abs(c.labels[i] - c.labels[i - 1]) >= 18, why);
        }
        // where two laps share a label, the list shows the file that tells them apart whole
        assert.equal(m.lapFiles.length, count === 2 ? 2 : 4, why);
        assert.ok(
          m.lapFiles.every((f) => f.whole),
          why,
        );
        for (const scheme of ["light", "dark"]) {
          await page.emulateMedia({ colorScheme: scheme });
          // the page's fade from one theme to the other has ended
          await page.waitForFunction(
            () =>
              !document.documentElement.classList.contains("theme-transitioning") &&
              document
                .getAnimations()
                .every(
                  (a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity,
                ),
            null,
            { timeout: 10000 },
          );
          await screenshot(page, `compare-${count}-laps-${width}x${height}-${scheme}`);
        }
        await page.emulateMedia({ colorScheme: "light" });
      }
      await page.setViewportSize({ width: 1600, height: 1000 });
    });
});

// Sizes a driver meets on the page: the sector table's columns, the map's box, each chart's
// plot and the pixel rows of its y labels (from the values the chart was given).
function measure(page) {
  return page.evaluate(() => {
    const table = document.querySelector("[data-testid=sector-times] table");
    const scroller = table?.parentElement;
    const map = document.querySelector("[data-testid=track-map]")?.getBoundingClientRect();
    return {
      sectorColumns: table ? table.querySelectorAll("thead th").length - 1 : 0,
      sectorFits: scroller ? scroller.scrollWidth <= scroller.clientWidth + 1 : false,
      sectorScrolls: scroller
        ? getComputedStyle(scroller).overflowX === "auto" &&
          getComputedStyle(table.querySelector("th")).position === "sticky"
        : false,
      map: { width: map?.width ?? 0, height: map?.height ?? 0 },
      lapFiles: [...document.querySelectorAll("[data-testid=lap-list] [data-lap-file]")].map(
        (f) => ({
          text: f.textContent,
          whole: f.getBoundingClientRect().right <= f.parentElement.getBoundingClientRect().right,
        }),
      ),
      charts: [...document.querySelectorAll("[data-chart]")].map((plot) => {
        const d = plot.dataset;
        const labels = (d.yLabels ?? "").split(" ").filter(Boolean).map(Number);
        return { title: d.chart, plot: plot.clientHeight, labels };
      }),
    };
  });
}
