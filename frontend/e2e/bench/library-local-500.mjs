// Measures the local library with a folder of 500 recorded files, in a real browser against the
// real program: how long after opening the Local source its list is shown and answers input
// (cold: the core builds its metadata index; warm: a second opening of the page over the built
// index), and the long tasks (over 50 ms) the main thread runs while the list is scrolled to its
// end and back, and how many rows are mounted at the end. Prints the figures; it asserts nothing
// about time.
//
//   node e2e/bench/library-local-500.mjs [files]      (GRIDLUNE_PC, GL_BUILD_DIR as for e2e)

import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  invokeInPage,
  screenshot,
  startBrowser,
  startProgram,
  writeLapsFile,
} from "../harness.mjs";

const count = Number(process.argv[2] ?? 500);

const work = mkdtempSync(join(tmpdir(), "gl-bench-library-"));
const folder = join(work, "telemetry");
mkdirSync(folder, { recursive: true });
// Files of a few sizes, so that they are not all one file.
const sources = [3, 5, 8].map((laps) => writeLapsFile(join(work, `source-${laps}.ibt`), laps));
for (let i = 0; i < count; i++)
  copyFileSync(
    sources[i % sources.length],
    join(folder, `session_${String(i).padStart(4, "0")}.ibt`),
  );

const program = await startProgram();
const browser = await startBrowser([program.origin]);

// Installed before any script of the page: collects every long task of the main thread.
function observeLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
}

async function openLocal(label) {
  const page = await browser.context.newPage();
  await page.addInitScript(observeLongTasks);
  await page.goto(program.launchUrl);
  await page.getByTestId("sources-panel").waitFor({ timeout: 30000 });
  const set = await invokeInPage(page, "set_config", { config: { telemetryDir: folder } });
  if (set.err) throw new Error(`set_config: ${set.err}`);
  await page.reload();
  await page.getByTestId("sources-panel").waitFor({ timeout: 30000 });
  // The core's answer alone: its time and size.
  const { commandError, commandPending, commandMs, parseMs, replyBytes } = await page.evaluate(
    async (directory) => {
      const token = sessionStorage.getItem("gridlune.windowToken");
      const c0 = performance.now();
      const r = await fetch("/__gl/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-GL-Token": token ?? "" },
        body: JSON.stringify({ cmd: "scan_ibt_meta", args: { directory } }),
      });
      const body = await r.text();
      const c1 = performance.now();
      const reply = JSON.parse(body);
      return {
        commandError: reply.err,
        // A long command is answered as pending, its result coming on the window's stream: then
        // the time and size here are only those of that first answer.
        commandPending: typeof reply.pending === "string",
        commandMs: Math.round(c1 - c0),
        parseMs: Math.round(performance.now() - c1),
        replyBytes: body.length,
      };
    },
    folder,
  );
  const local = page.getByTestId("sources-panel").getByRole("button", { name: "Local" });
  const t0 = await page.evaluate(() => performance.now());
  await local.click();
  // Shown: the count of every file and the first row on screen (only the rows in view are
  // mounted, so the last file's row appears when the list is scrolled to it).
  const pane = page.getByTestId("local-pane");
  const counted = pane.getByTestId("list-count").getByText(`${count} / ${count} items`);
  const first = pane.getByTestId("telemetry-item").first();
  await counted.waitFor({ timeout: 120000 });
  await first.waitFor({ timeout: 120000 });
  // Interactive: a frame after the list, and the search box takes a key at once.
  const shown = await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => done(performance.now()))),
  );
  const search = page.getByTestId("local-pane").getByRole("textbox", { name: "Search…" });
  const k0 = await page.evaluate(() => performance.now());
  await search.fill("session_04");
  await page
    .getByTestId("local-pane")
    .getByText(/^\d+ \/ \d+ items$/)
    .waitFor();
  const k1 = await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => done(performance.now()))),
  );
  const filtered = await page.getByTestId("local-pane").getByTestId("list-count").textContent();
  await search.fill("");
  await counted.waitFor();
  const openTasks = await page.evaluate(
    (from) => window.__longTasks.filter((t) => t.start >= from),
    t0,
  );

  // Scroll to the end and back in steps, one frame each.
  const scroller = page.getByTestId("local-pane").getByTestId("telemetry-list");
  const s0 = await page.evaluate(() => performance.now());
  await scroller.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (let y = 0; y <= el.scrollHeight; y += 120) {
      el.scrollTop = y;
      await frame();
    }
    for (let y = el.scrollHeight; y >= 0; y -= 120) {
      el.scrollTop = y;
      await frame();
    }
  });
  const scrollTasks = await page.evaluate(
    (from) => window.__longTasks.filter((t) => t.start >= from),
    s0,
  );
  // The end of the list is reachable: its last row is there once scrolled to.
  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await pane.locator(`[role="listitem"][aria-posinset="${count}"]`).waitFor();
  const mountedRows = await pane.getByTestId("telemetry-item").count();
  await screenshot(page, `bench-library-local-${count}-${label}`);
  await page.close();
  const worst = (tasks) => Math.max(0, ...tasks.map((t) => t.duration));
  return {
    label,
    files: count,
    commandError,
    commandPending,
    commandMs,
    parseMs,
    replyBytes,
    listShownMs: Math.round(shown - t0),
    searchKeyMs: Math.round(k1 - k0),
    filtered,
    openLongTasks: openTasks.length,
    openWorstTaskMs: Math.round(worst(openTasks)),
    scrollLongTasks: scrollTasks.length,
    scrollWorstTaskMs: Math.round(worst(scrollTasks)),
    mountedRows,
  };
}

try {
  const cold = await openLocal("cold");
  const warm = await openLocal("warm");
  const again = await openLocal("warm2");
  console.log(JSON.stringify([cold, warm, again], null, 2));
} finally {
  await browser.close();
  await program.stop();
  rmSync(work, { recursive: true, force: true });
}
