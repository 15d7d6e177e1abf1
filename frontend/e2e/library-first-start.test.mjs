// The library on a driver's first start, in a real browser against the real program: a fresh
// home whose simulator folder holds a recording. The Local list shows that folder (where the
// upload scan finds the same file), in light and dark; once a folder is chosen in the settings,
// that folder is listed, also after a restart.

import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  invokeInPage,
  repoRoot,
  screenshot,
  startBrowser,
  startProgram,
  until,
  writeLapsFile,
} from "./harness.mjs";

describe("library on a first start", () => {
  let work;
  let home;
  let simulatorDir;
  let browser;
  let program;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-first-start-"));
    home = join(work, "home");
    simulatorDir = join(home, "Documents", "iRacing", "telemetry");
    mkdirSync(simulatorDir, { recursive: true });
    copyFileSync(
      join(repoRoot, "tests", "data", "ibt", "amg_redbullring.ibt"),
      join(simulatorDir, "amg_redbullring.ibt"),
    );
    program = await startProgram({ home });
    browser = await startBrowser([program.origin]);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function openLocal(colorScheme = "light") {
    const page = await browser.context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") console.log(`[page ${m.type()}] ${m.text()}`);
    });
    await page.emulateMedia({ colorScheme });
    await page.goto(program.launchUrl);
    await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
    return page;
  }

  it("lists the simulator's folder with its recording, in light and dark", async () => {
    const page = await openLocal();
    const pane = page.getByTestId("local-pane");
    await until(
      "the simulator's folder in the header",
      async () => (await pane.getByTestId("local-dir").textContent()) === simulatorDir,
      15000,
      async () => `(header: ${await pane.getByTestId("local-dir").textContent()})`,
    );
    await pane.getByTestId("telemetry-item").first().waitFor({ timeout: 30000 });
    assert.equal(await pane.getByTestId("telemetry-item").count(), 1);
    assert.match(await pane.getByTestId("item-name").textContent(), /amg_redbullring\.ibt/);
    // The upload scan of the first opening reads the same folder: its one batch is this file.
    const entry = page.getByTestId("uploads-entry");
    await until(
      "the upload scan's batch",
      async () => /\/1 uploaded/.test(await entry.textContent()),
      30000,
    );
    await screenshot(page, "library-first-start-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await screenshot(page, "library-first-start-dark");
    await page.close();
  });

  it("lists a folder chosen in the settings from then on, after a restart too", async () => {
    const chosen = join(work, "chosen");
    mkdirSync(chosen);
    writeLapsFile(join(chosen, "chosen_laps.ibt"), 3);
    let page = await openLocal();
    const set = await invokeInPage(page, "set_config", { config: { telemetryDir: chosen } });
    assert.ok(!set.err, JSON.stringify(set));
    await page.close();

    await browser.close();
    await program.stop();
    program = await startProgram({ home });
    browser = await startBrowser([program.origin]);
    page = await openLocal();
    const pane = page.getByTestId("local-pane");
    await until(
      "the chosen folder in the header",
      async () => (await pane.getByTestId("local-dir").textContent()) === chosen,
      15000,
      async () => `(header: ${await pane.getByTestId("local-dir").textContent()})`,
    );
    await pane.getByTestId("telemetry-item").first().waitFor({ timeout: 30000 });
    assert.match(await pane.getByTestId("item-name").textContent(), /chosen_laps\.ibt/);
    await page.close();
  });
});
