// The library's local source in a real browser against the real program: a missing folder with
// Refresh, the folder's recorded files with their lap counts, the once-per-run upload scan, and
// two laps handed from a lap table to the analyzer and on to the analysis page.

import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openLibrary, repoRoot, screenshot, writeLapsFile } from "./harness.mjs";

describe("library, local source", () => {
  let program;
  let browser;
  let page;
  let work;
  let folder;
  const logs = [];
  const commands = [];

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-library-"));
    folder = join(work, "telemetry");
    ({ program, browser, page } = await openLibrary(folder, {
      watch: (p) => {
        p.on("console", (m) => logs.push(m.text()));
        p.on("request", (r) => {
          if (r.url().endsWith("/__gl/invoke")) commands.push(JSON.parse(r.postData() ?? "{}").cmd);
        });
      },
      // The configuration store makes the folder; the first test needs it missing.
      beforeReload: () => rmSync(folder, { recursive: true, force: true }),
    }));
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("shows a missing folder with its error and Refresh", async () => {
    await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
    const empty = page.getByTestId("local-pane").getByTestId("list-empty");
    // In words, with the core's text behind Details.
    await empty.getByText(`The folder ${folder} does not exist.`, { exact: false }).waitFor();
    await empty.getByRole("button", { name: "Details" }).click();
    assert.equal(await empty.getByTestId("error-detail").textContent(), `目录不存在: ${folder}`);
    assert.equal(await page.getByTestId("local-dir").textContent(), folder);
    await screenshot(page, "library-missing-folder");
    assert.equal(commands.filter((c) => c === "ibt_scan").length, 0);
  });

  it("lists the folder's files with their lap counts after Refresh, scanning once", async () => {
    mkdirSync(folder, { recursive: true });
    writeLapsFile(join(folder, "laps.ibt"), 3);
    copyFileSync(
      join(repoRoot, "tests", "data", "ibt", "amg_redbullring.ibt"),
      join(folder, "amg_redbullring.ibt"),
    );
    const pane = page.getByTestId("local-pane");
    await pane.getByTestId("list-empty").getByRole("button", { name: "Refresh" }).click();
    await pane.getByTestId("telemetry-item").nth(1).waitFor();
    const rows = await pane.getByTestId("telemetry-item").allTextContents();
    assert.equal(rows.length, 2, JSON.stringify(rows));
    for (const r of rows) assert.match(r, /\d+ laps$/);
    assert.match(await pane.getByTestId("list-count").textContent(), /^2 \/ 2 items$/);
    // Back and forth between sources does not read the folder again; Refresh does, but the
    // upload scan of the first opening is not repeated.
    await page.getByTestId("sources-panel").getByRole("button", { name: "My Telemetry" }).click();
    await page.getByTestId("cloud-pane").getByText("Sign in to view cloud telemetry").waitFor();
    await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
    await pane.getByRole("button", { name: "Refresh" }).click();
    await pane.getByTestId("telemetry-item").nth(1).waitFor();
    const count = (name) => commands.filter((c) => c === name).length;
    assert.equal(count("ibt_scan"), 1, JSON.stringify(commands));
    assert.ok(count("scan_ibt_meta") >= 3, JSON.stringify(commands));
    // Once the files have sat still long enough, a manual scan cuts them into upload batches;
    // nobody is signed in, so each entry shows its batch waiting.
    await new Promise((r) => setTimeout(r, 2500));
    await pane.getByRole("button", { name: "Scan", exact: true }).click();
    const pill = pane
      .getByTestId("telemetry-item")
      .filter({ hasText: "laps.ibt" })
      .getByTestId("upload-pill");
    await pill.waitFor({ timeout: 30000 });
    assert.equal(await pill.getAttribute("data-status"), "pending");
    // The uploads panel's words for the same batch.
    assert.equal(await pill.textContent(), "Ready to upload");
    await screenshot(page, "library-local-list");
    // The uploads panel lists the same batches; a lap row's status reads whole, not cut short.
    await page.getByTestId("uploads-entry").click();
    const uploads = page.getByTestId("uploads-panel");
    await uploads.getByTestId("upload-batch").first().hover();
    const status = page.getByTestId("upload-part").first().getByTestId("part-status");
    await status.waitFor();
    assert.equal(await status.textContent(), "Ready to upload");
    assert.ok(
      await status.evaluate((el) => el.scrollWidth <= el.clientWidth),
      "the lap's status is cut short",
    );
    await screenshot(page, "uploads-batch-laps");
    await page.getByTestId("uploads-entry").click();
    await uploads.waitFor({ state: "detached" });
  });

  it("hands two laps of a file to the analyzer and opens the analysis page", async () => {
    const pane = page.getByTestId("local-pane");
    const item = pane.getByTestId("telemetry-item").filter({ hasText: "laps.ibt" });
    await item.getByRole("button", { expanded: false }).click();
    const table = item.getByTestId("lap-table");
    await table.waitFor();
    const lapRows = table.getByTestId("lap-row");
    assert.ok((await lapRows.count()) >= 3);
    assert.match(await lapRows.nth(1).textContent(), /Lap 2\d+:\d\d\.\d{3}/);
    await lapRows.nth(1).locator("[data-analyze-lap]").click();
    await lapRows.nth(2).locator("[data-analyze-lap]").click();
    const keys = await page.evaluate(() =>
      window.__gridluneAnalyzer.analyzerStore.state.laps.map((l) => l.key),
    );
    assert.deepEqual(keys, [
      `local:${join(folder, "laps.ibt")}:1`,
      `local:${join(folder, "laps.ibt")}:2`,
    ]);
    assert.equal(await lapRows.nth(1).locator("[data-analyze-lap]").textContent(), "Added");
    const tray = page.getByTestId("analyzer-tray");
    await tray.waitFor();
    assert.equal(await tray.getByTestId("analyzer-lap").count(), 2);
    await screenshot(page, "library-laps-to-analyzer");
    await tray.getByTestId("start-analyze").click();
    await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    await screenshot(page, "library-analysis-page");
  });
});
