// Signing in and uploading in a real browser against the real program and the fake services: the
// sign-in panel (a refusal, then session.json written and the user shown), a recorded file found
// by Scan now and uploaded on its own (the record created first, then one part per lap, each
// byte for byte as the inspector cuts it), and a part the hub refused, retried from its row.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  programPath,
  repoRoot,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
  useFakeServices,
  invokeFromTest,
  findFile,
  until,
} from "./harness.mjs";

const devTool =
  process.env.GL_GRIDLUNE_DEV ??
  join(dirname(programPath()), "..", "..", "tools", "gridlune-dev", "gridlune-dev");
const fixtureTool =
  process.env.GL_FIXTURE_LAPS ??
  join(dirname(programPath()), "..", "..", "tests", "support_lib", "gridlune-fixture-laps");
const recorded = join(repoRoot, "tests", "data", "ibt", "amg_redbullring.ibt");
const PASSWORD = "e2e-secret-pw";

function lapParts(file) {
  const r = spawnSync(devTool, ["laps", file], { encoding: "utf8" });
  assert.equal(r.status, 0, `laps: ${r.stderr}`);
  return JSON.parse(r.stdout).parts.map((p) => p.partIndex);
}

function cut(file, partIndex, out) {
  const r = spawnSync(devTool, ["cut", file, String(partIndex), out], { encoding: "utf8" });
  assert.equal(r.status, 0, `cut ${partIndex}: ${r.stderr}`);
  return readFileSync(out);
}

describe("sign-in and uploads", () => {
  let fake;
  let program;
  let browser;
  let page;
  let work;
  let home;
  let folder;
  const logs = [];

  before(async () => {
    fake = await startFakeServices();
    await fake.reset();
    work = mkdtempSync(join(tmpdir(), "gl-e2e-uploads-"));
    home = join(work, "home");
    folder = join(work, "telemetry");
    mkdirSync(home);
    mkdirSync(folder);
    // The picker takes its hub and its automatic-upload flag at start: configure, then restart.
    const first = await startProgram({ home });
    try {
      await useFakeServices(first);
      const set = await invokeFromTest(first, "set_config", {
        config: { telemetryDir: folder, uploadTelemetry: true },
      });
      assert.ok(!("err" in set), JSON.stringify(set));
    } finally {
      await first.stop();
    }
    program = await startProgram({ home });
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    page.on("console", (m) => {
      logs.push(m.text());
      if (m.type() === "error") console.log(`[page ${m.type()}] ${m.text()}`);
    });
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await fake?.switches({ loginRefused: null });
    await fake?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("shows the uploads panel signed out, with nothing found yet", async () => {
    const entry = page.getByTestId("uploads-entry");
    assert.equal((await entry.textContent()).trim(), "Uploads");
    await entry.click();
    const panel = page.getByTestId("uploads-panel");
    await panel.getByText("No telemetry batches yet.").waitFor();
    await panel.getByText("Sign in first to upload").waitFor();
    await screenshot(page, "uploads-panel-signed-out");
    // Its Sign In button opens the sign-in panel.
    await panel.getByRole("button", { name: "Sign In" }).click();
    await page.getByTestId("login-panel").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("login-panel").waitFor({ state: "detached" });
  });

  it("signs in through the panel: a refusal first, then session.json and the user shown", async () => {
    await page.getByTestId("login-entry").click();
    const panel = page.getByTestId("login-panel");
    await panel.getByText("Sign in to GridLune").waitFor();
    await screenshot(page, "login-panel-empty");

    await panel.locator("#login-email").fill("driver@example.com");
    await panel.getByRole("button", { name: "Sign In" }).click();
    await panel.getByRole("alert").getByText("Please enter your email and password.").waitFor();

    await fake.switches({ loginRefused: "Wrong email or password" });
    await panel.locator("#login-password").fill(PASSWORD);
    await panel.getByRole("button", { name: "Show password" }).click();
    assert.equal(await panel.locator("#login-password").getAttribute("type"), "text");
    await panel.getByRole("button", { name: "Sign In" }).click();
    await panel.getByRole("alert").getByText("Wrong email or password").waitFor();
    assert.equal(await panel.locator("#login-password").inputValue(), PASSWORD);
    await screenshot(page, "login-panel-refused");

    await fake.switches({ loginRefused: null });
    await panel.getByRole("button", { name: "Sign In" }).click();
    await panel.waitFor({ state: "detached", timeout: 15000 });
    await page.getByTestId("status-bar").getByText("Driver").waitFor();
    assert.equal(await page.getByTestId("login-entry").count(), 0);

    const stored = await until(
      "session.json",
      () => findFile(home, "session.json", "refreshToken"),
      30000,
    );
    const session = JSON.parse(readFileSync(stored, "utf8"));
    assert.equal(session.user.email, "driver@example.com");
    assert.ok(session.accessToken && session.refreshToken);
    assert.ok(!readFileSync(stored, "utf8").includes(PASSWORD));
    // The password went out once, in the body of the sign-in request, and nowhere else.
    const logins = (await fake.log()).filter((r) => r.path === "/login" && r.method === "POST");
    assert.equal(logins.length, 2);
    assert.ok(!JSON.stringify(await fake.log()).includes(PASSWORD));
    assert.ok(!logs.some((l) => l.includes(PASSWORD)), "a console line holds the password");
    await screenshot(page, "signed-in-status-bar");
  });

  it("uploads what a scan finds: each record first, then every part as the inspector cuts it; a refused part is retried", async () => {
    await fake.reset();
    // The hub refuses the first part that arrives, once.
    await fake.script({
      method: "POST",
      path: "/file/ibt",
      times: 1,
      json: { success: false, code: 500, message: "hub busy" },
    });
    // The recording (one lap part) and a made file of three laps.
    const files = [join(folder, "amg_redbullring.ibt"), join(folder, "laps_3.ibt")];
    copyFileSync(recorded, files[0]);
    const made = spawnSync(fixtureTool, [files[1], "3", "60"], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const fileOf = new Map(
      files.map((f) => [createHash("md5").update(readFileSync(f)).digest("hex"), f]),
    );
    // Every part the inspector's lap scan finds, as "file#partIndex".
    const expectedParts = files.flatMap((f) => lapParts(f).map((i) => `${f}#${i}`)).sort();

    await page.getByTestId("uploads-entry").click();
    const panel = page.getByTestId("uploads-panel");
    await panel.getByRole("button", { name: "Scan now" }).click();
    await panel.getByRole("button", { name: "Scanning…" }).waitFor();
    await screenshot(page, "uploads-panel-scanning");
    const line = panel.getByTestId("scan-line");
    await line.waitFor({ timeout: 60000 });
    assert.match(await line.textContent(), /^Scan complete: 2 new file\(s\)$/);
    assert.match(await line.getAttribute("title"), new RegExp(`^Scan directories:\\n.*${folder}`));

    const cards = panel.getByTestId("upload-batch");
    // The batches in the store's order; a done batch folds out of the cards into one line.
    const stored = () =>
      page.evaluate(() =>
        window.__gridluneUploads.uploadStore.state.batches.map((b) => [b.sourceFile, b.status]),
      );
    await until("both batches", async () => (await stored()).length === 2, 30000);
    // Natural order of the source files.
    const sources = (await stored()).map(([f]) => f);
    assert.match(sources[0], /amg_redbullring\.ibt$/);
    assert.match(sources[1], /laps_3\.ibt$/);
    const statuses = async () => (await stored()).map(([, st]) => st);
    const seen = async () =>
      JSON.stringify({
        batches: await cards.allTextContents(),
        statuses: await statuses(),
        requests: (await fake.log()).map((r) => `${r.method} ${r.path} ${r.status}`),
        parts: await page.evaluate(() =>
          window.__gridluneUploads.uploadStore.state.batches.flatMap((b) =>
            b.parts.map((p) => `${b.sourceMd5}#${p.partIndex} ${p.status} ${p.error ?? ""}`),
          ),
        ),
      });
    await until(
      "both batches to settle",
      async () => (await statuses()).sort().join() === "complete,error",
      90000,
      seen,
    );
    const card = panel.locator('[data-testid="upload-batch"][data-status="error"]');
    assert.equal(await card.getByTestId("batch-pill").textContent(), "Error");
    await card.getByText("1 part(s) failed to upload").waitFor();
    assert.equal((await page.getByTestId("uploads-entry").textContent()).trim(), "1/2 uploaded");
    await screenshot(page, "uploads-panel-part-failed");

    // One create per batch, each before any part of its batch; every part sent once.
    const log = await fake.log();
    const creates = log.filter((r) => r.method === "POST" && r.path === "/telemetry");
    const parts = log.filter((r) => r.method === "POST" && r.path === "/file/ibt");
    assert.equal(creates.length, 2);
    assert.equal(parts.length, expectedParts.length);
    const sourceOf = (r) => r.query.find(([k]) => k === "sourceMd5")?.[1];
    for (const md5 of fileOf.keys()) {
      const own = parts.filter((p) => sourceOf(p) === md5);
      assert.ok(own.length > 0, `no part of ${md5}`);
    }
    // The log is in order of arrival.
    assert.ok(
      log.indexOf(creates[0]) < log.indexOf(parts[0]),
      "a part went out before any record was created",
    );

    // The failed lap's row shows Retry; the retry sends it again.
    await card.hover();
    const failed = page.locator('[data-testid="upload-part"][data-status="error"]');
    await failed.waitFor();
    assert.equal(await failed.count(), 1);
    await screenshot(page, "uploads-panel-laps-retry");
    await failed.getByRole("button", { name: "Retry" }).click();
    await until(
      "both batches to complete",
      async () => (await statuses()).join() === "complete,complete",
      60000,
      seen,
    );
    assert.equal((await page.getByTestId("uploads-entry").textContent()).trim(), "2/2 uploaded");
    assert.equal(await cards.count(), 0);
    await panel.getByTestId("done-batches").click();
    await cards.nth(1).hover();
    await page.getByTestId("upload-parts").waitFor();
    await screenshot(page, "uploads-panel-complete");

    // Every part once at the hub, byte for byte the inspector's cut of the same lap.
    const kept = await fake.parts();
    assert.equal(kept.length, expectedParts.length);
    for (const p of kept) {
      const file = fileOf.get(p.sourceMd5);
      assert.ok(file, `part of an unknown source ${p.sourceMd5}`);
      assert.ok(p.kept, `part ${p.partIndex} not kept`);
      const expected = cut(file, p.partIndex, join(work, `${p.sourceMd5}-${p.partIndex}.ibt`));
      const received = await fake.partBytes(p.md5);
      assert.ok(received.equals(expected), `${file} part ${p.partIndex} differs from the cut`);
    }
    assert.deepEqual(
      kept.map((p) => `${fileOf.get(p.sourceMd5)}#${p.partIndex}`).sort(),
      expectedParts,
    );
    const after = await fake.log();
    assert.equal(
      after.filter((r) => r.method === "POST" && r.path === "/file/ibt").length,
      expectedParts.length + 1,
    );
    assert.equal(after.filter((r) => r.path === "/telemetry").length, 2);
  });
});
