// The uploads panel with a folder of 300 recordings, in a real browser against the real program
// and the fake services: "Upload all" sends every batch; after a restart (the picker announces
// every file again) the batches the service already holds show as done, not as work; a copy of
// a file makes no second card; failed laps are sent again with "Retry failed".

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  fixtureLapsTool,
  invokeFromTest,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
  until,
  useFakeServices,
  accessToken,
  testUser as user,
} from "./harness.mjs";

const FILES = 300;
const fileName = (i) => `session_${String(i).padStart(3, "0")}.ibt`;

// One short lap each, every file of its own length, so no two have the same digest.
function writeFolder(folder, from, count) {
  for (let i = from; i < from + count; i++) {
    const made = spawnSync(
      fixtureLapsTool(),
      [join(folder, fileName(i)), "1", (5 + i * 0.02).toFixed(2)],
      { encoding: "utf8" },
    );
    if (made.status !== 0) throw new Error(`fixture ${i}: ${made.stderr}`);
  }
}

describe("uploads panel with 300 files", () => {
  let fake;
  let program;
  let browser;
  let page;
  let work;
  let home;
  let folder;
  let sentParts = 0;

  const panel = () => page.getByTestId("uploads-panel");
  const entry = () => page.getByTestId("uploads-entry");

  async function start() {
    program = await startProgram({ home });
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => console.log(`[page error] ${e.message}`));
    const saved = await invokeFromTest(program, "save_session", {
      accessToken: accessToken(3600),
      refreshToken: "stored-refresh",
      user,
    });
    assert.deepEqual(saved, { ok: null });
    await page.goto(program.launchUrl);
    await page.getByTestId("status-bar").getByText("Driver").waitFor({ timeout: 30000 });
  }

  async function stop() {
    await browser?.close();
    await program?.stop();
  }

  async function scanAll(expected) {
    await entry().click();
    await panel().getByRole("button", { name: "Scan now" }).click();
    await until(
      `${expected} batches`,
      async () => new RegExp(`/${expected} uploaded$`).test((await entry().textContent()).trim()),
      120000,
      async () => `(entry: ${await entry().textContent()})`,
    );
  }

  before(async () => {
    fake = await startFakeServices();
    await fake.reset();
    work = mkdtempSync(join(tmpdir(), "gl-e2e-uploads-many-"));
    home = join(work, "home");
    folder = join(work, "telemetry");
    mkdirSync(home);
    mkdirSync(folder);
    writeFolder(folder, 0, FILES);
    // The picker takes its hub at start: configure (no automatic upload), then restart.
    const first = await startProgram({ home });
    try {
      await useFakeServices(first);
      const set = await invokeFromTest(first, "set_config", { config: { telemetryDir: folder } });
      assert.ok(!("err" in set), JSON.stringify(set));
    } finally {
      await first.stop();
    }
    await start();
  });

  after(async () => {
    await stop();
    await fake?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("sends every waiting batch with Upload all", async () => {
    await scanAll(FILES);
    const all = panel().getByTestId("upload-all");
    assert.equal(await all.textContent(), `Upload all (${FILES})`);
    assert.equal(await panel().getByTestId("upload-batch").count(), FILES);
    await screenshot(page, "uploads-300-waiting-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await screenshot(page, "uploads-300-waiting-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await all.click();
    await until(
      "every batch uploaded",
      async () => (await entry().textContent()).trim() === `${FILES}/${FILES} uploaded`,
      240000,
      async () => `(entry: ${await entry().textContent()})`,
    );
    sentParts = (await fake.parts()).length;
    assert.ok(sentParts >= FILES, `${sentParts} parts on the hub`);
  });

  it("shows what the service holds as done after a restart, not as work", async () => {
    await stop();
    await start();
    await scanAll(FILES);
    await until(
      "the held batches done",
      async () => (await entry().textContent()).trim() === `${FILES}/${FILES} uploaded`,
      60000,
      async () => `(entry: ${await entry().textContent()})`,
    );
    assert.equal(await panel().getByTestId("upload-batch").count(), 0);
    assert.equal(
      await panel().getByTestId("done-batches").textContent(),
      `Done, on GridLune: ${FILES} file(s)`,
    );
    assert.equal(await panel().getByTestId("upload-all").count(), 0);
    // Nothing was sent again.
    assert.equal((await fake.parts()).length, sentParts);
    await screenshot(page, "uploads-300-done-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await screenshot(page, "uploads-300-done-dark");
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("keeps one card per recording, and sends failed laps again with Retry failed", async () => {
    // A copy of a recording is the same recording.
    copyFileSync(join(folder, fileName(0)), join(folder, "copy_of_session_000.ibt"));
    writeFolder(folder, FILES, 3);
    await fake.script({
      method: "POST",
      path: "/file/ibt",
      times: 3,
      json: { success: false, code: 500, message: "hub busy" },
    });
    await panel().getByRole("button", { name: "Scan now" }).click();
    await until(
      "three new batches",
      async () => (await entry().textContent()).trim() === `${FILES}/${FILES + 3} uploaded`,
      120000,
      async () => `(entry: ${await entry().textContent()})`,
    );
    await panel().getByTestId("upload-all").click();
    const retry = panel().getByTestId("retry-failed");
    await retry.waitFor({ timeout: 60000 });
    // The hub refused the first three laps it was sent: their batches failed.
    assert.match(await retry.textContent(), /^Retry failed \([1-3]\)$/);
    await screenshot(page, "uploads-retry-failed");
    await retry.click();
    await until(
      "every batch uploaded",
      async () => (await entry().textContent()).trim() === `${FILES + 3}/${FILES + 3} uploaded`,
      60000,
      async () => `(entry: ${await entry().textContent()})`,
    );
    assert.equal(await panel().getByTestId("retry-failed").count(), 0);
  });
});
