// Measures the analysis page with five two-minute laps from two recordings, in a real browser
// against the real program: the time from Start Analyze to the first drawn charts and to all
// data (both views' series, deltas, paths, sector times); the main-thread work of each hover
// frame (from the move's dispatch to the frame's commit, read from a performance trace) with
// the pointer moving over a chart and over the track map; and the round trip of one lap's
// parse (analyze_bytes with the lap's bytes, as the page sends it) beside the program's own
// parse of the same lap read from disk (analyze_file on the lap written out). Prints the
// figures; it asserts nothing about time.
//
//   node e2e/bench/analysis-laps.mjs [runs]      (GRIDLUNE_PC, GL_BUILD_DIR as for e2e)

import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  addLocalLap,
  invokeUntilAnswered,
  screenshot,
  startBrowser,
  startProgram,
  writeLapsFile,
} from "../harness.mjs";
import { FRAME_TRACE_CATEGORIES, hoverFrames, spread } from "../traceFrames.mjs";

const runs = Number(process.argv[2] ?? 1);
const work = mkdtempSync(join(tmpdir(), "gl-bench-analysis-"));
const files = [
  writeLapsFile(join(work, "a.ibt"), 5, 120),
  writeLapsFile(join(work, "b.ibt"), 4, 117),
];

const program = await startProgram();
const browser = await startBrowser([program.origin], { measuring: true });

// The main-thread work of the frames of 30 pointer moves along a line, each move sent after the
// frame of the one before.
async function traceMoves(page, from, to) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: FRAME_TRACE_CATEGORIES },
  });
  for (let i = 0; i <= 30; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 30, from.y + ((to.y - from.y) * i) / 30);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  const frames = hoverFrames(events);
  const s = spread(frames.map((f) => f.work));
  return `${frames.length} frames, median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, worst ${s.worst.toFixed(1)} ms`;
}

async function addLaps(page) {
  const picked = [];
  for (const [i, path] of files.entries()) {
    const reply = await invokeUntilAnswered(page, "analyze_file", { path });
    const file = reply.ok;
    const full = file.laps.filter((l) => !l.flags.includes("OUT_LAP") && l.durationSeconds > 100);
    for (const lap of full.slice(0, i === 0 ? 3 : 2)) picked.push({ file, lap });
  }
  for (const { file, lap } of picked) await addLocalLap(page, file, lap);
  return picked;
}

// One lap's parse: the page's round trip with the lap's bytes, and the program's own parse of
// the same bytes from disk. Each with a key and a path of its own, so no cache answers.
async function parseRoundTrip(page, picked, run) {
  const { file, lap } = picked[0];
  const cut = await invokeUntilAnswered(page, "split_local_lap", {
    path: file.filePath,
    lapNumber: lap.lapNumber,
  });
  const bytes = Buffer.from(cut.ok.bytes);
  const page_ = [];
  const own = [];
  for (let i = 0; i < 5; i++) {
    const path = join(work, `lap-${run}-${i}.ibt`);
    writeFileSync(path, bytes);
    const t0 = Date.now();
    await invokeUntilAnswered(page, "analyze_file", { path });
    own.push(Date.now() - t0);
    page_.push(
      await page.evaluate(
        async ({ bytes, key }) => {
          const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
          const t = performance.now();
          await window.__gridluneAnalyzer.analyzeBytes(data, key);
          return performance.now() - t;
        },
        { bytes: bytes.toString("base64"), key: `mem:bench-${run}-${i}` },
      ),
    );
  }
  const med = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
  return `lap of ${(bytes.length / 1048576).toFixed(2)} MB: page round trip median ${med(page_).toFixed(0)} ms, program's own parse (analyze_file) median ${med(own).toFixed(0)} ms`;
}

try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
      timeout: 15000,
    });
    const picked = await addLaps(page);
    await page.getByTestId("analyzer-entry").click();
    const started = Date.now();
    await page.getByTestId("start-analyze").click();
    await page.locator("[data-chart] canvas").first().waitFor({ timeout: 120000 });
    const toCharts = Date.now() - started;
    await page
      .waitForFunction(
        (laps) => {
          const s = window.__gridluneAnalyzer.analysisData?.state;
          const cell = document.querySelector("[data-testid=sector-times] tbody td:nth-child(2)");
          return (
            s !== undefined &&
            s.seriesMap.get("RRspeed")?.size === laps &&
            s.deltaMap.size === laps &&
            s.trackLaps.length === laps &&
            document.querySelector("[data-testid=track-map]") !== null &&
            /\d\.\d{3}/.test(cell?.textContent ?? "")
          );
        },
        5,
        { timeout: 120000, polling: 10 },
      )
      .catch(async (e) => {
        await screenshot(page, "bench-analysis-stuck");
        console.log(
          await page.evaluate(() => {
            const s = window.__gridluneAnalyzer.analysisData?.state;
            return JSON.stringify({
              series: s && [...s.seriesMap].map(([k, v]) => [k, v.size]),
              deltas: s?.deltaMap.size,
              paths: s?.trackLaps.length,
              cell: document.querySelector("[data-testid=sector-times] tbody")?.textContent,
            });
          }),
        );
        throw e;
      });
    const toAll = Date.now() - started;
    await page.waitForTimeout(500);
    const chart = await page.locator("[data-chart]").nth(3).boundingBox();
    const y = chart.y + chart.height / 2;
    const overChart = await traceMoves(
      page,
      { x: chart.x + chart.width * 0.2, y },
      { x: chart.x + chart.width * 0.8, y },
    );
    const map = await page.getByTestId("track-map").boundingBox();
    // Down the left side of the loop, where the laps' paths run: every move picks a point.
    const overMap = await traceMoves(
      page,
      { x: map.x + map.width * 0.235, y: map.y + map.height * 0.3 },
      { x: map.x + map.width * 0.235, y: map.y + map.height * 0.7 },
    );
    const parse = await parseRoundTrip(page, picked, run);
    if (run === 0) await screenshot(page, "bench-analysis-five-laps");
    console.log(
      `run ${run + 1}: five 2-minute laps of two files: start to first charts ${toCharts} ms, to all data ${toAll} ms; hover over a chart: ${overChart}; over the map: ${overMap}; ${parse}`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
