// Failures as a driver meets them, in a real browser against the real program and the fake
// services: files the core cannot read are said under the list header with their reasons on
// demand; a failed Scan is said where it was pressed; a missing folder, an HTML 502 page, a
// service that does not answer and a refused sign-in each read as a short line in the
// interface's language, the exact text behind Details, and never an HTML page.

import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  invokeFromTest,
  openLibrary,
  repoRoot,
  screenshot,
  startFakeServices,
  until,
  useFakeServices,
  accessToken,
  testUser as user,
} from "./harness.mjs";

const CJK = /[\u4e00-\u9fff]/;

describe("failures a driver can read", () => {
  let fake;
  let program;
  let browser;
  let page;
  let work;
  let folder;

  before(async () => {
    fake = await startFakeServices();
    await fake.reset();
    work = mkdtempSync(join(tmpdir(), "gl-e2e-errors-"));
    folder = join(work, "telemetry");
    mkdirSync(folder);
    const recorded = join(repoRoot, "tests", "data", "ibt", "amg_redbullring.ibt");
    copyFileSync(recorded, join(folder, "good.ibt"));
    writeFileSync(join(folder, "notes.ibt"), "not a telemetry file\n");
    writeFileSync(join(folder, "cut_short.ibt"), readFileSync(recorded).subarray(0, 4096));
    ({ program, browser, page } = await openLibrary(folder));
    await useFakeServices(program);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await fake?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const pane = () => page.getByTestId("local-pane");
  const summaryOf = async (notice) =>
    (await notice.getByTestId("error-summary").evaluate((el) => el.firstChild.textContent)).trim();

  it("says which files could not be read, with the reasons on demand", async () => {
    await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
    await pane().getByTestId("telemetry-item").first().waitFor({ timeout: 30000 });
    assert.equal(await pane().getByTestId("telemetry-item").count(), 1);
    const line = pane().getByTestId("unreadable-files");
    assert.equal(
      await line.getByTestId("unreadable-count").textContent(),
      "2 files could not be read",
    );
    await line.getByRole("button", { name: "Details" }).click();
    const files = line.getByTestId("unreadable-file");
    await until(
      "both reasons",
      async () =>
        (await files.count()) === 2 &&
        (await files.allTextContents()).every((t) => !t.endsWith("Loading…")),
      30000,
      async () => JSON.stringify(await files.allTextContents()),
    );
    const texts = (await files.allTextContents()).sort();
    assert.match(texts[0], /^cut_short\.ibt — \S/);
    assert.match(texts[1], /^notes\.ibt — \S/);
    await screenshot(page, "library-unreadable-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await screenshot(page, "library-unreadable-dark");
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("shows a failed Scan where it was pressed, and a missing folder in words", async () => {
    rmSync(folder, { recursive: true, force: true });
    const scanError = pane().getByTestId("scan-error");
    // The scan at start (or one the list asked for) may still be running on a busy machine: that
    // is said too, and the Scan is pressed again once it has ended.
    const busy = "Scan failed: A scan is already running. Wait a moment and try again.";
    for (let attempt = 0; ; attempt++) {
      await pane().getByRole("button", { name: "Scan", exact: true }).click();
      await scanError.waitFor({ timeout: 30000 });
      if ((await summaryOf(scanError)) !== busy || attempt >= 30) break;
      await new Promise((r) => setTimeout(r, 1000));
    }
    assert.equal(
      await summaryOf(scanError),
      "Scan failed: No telemetry folder was found to scan. Choose your telemetry folder in Settings.",
    );
    await scanError.getByRole("button", { name: "Details" }).click();
    assert.match(await scanError.getByTestId("error-detail").textContent(), /^未找到可扫描目录/);

    await pane().getByRole("button", { name: "Refresh" }).first().click();
    const empty = pane().getByTestId("list-empty");
    const notice = empty.getByTestId("error-notice");
    await notice.waitFor({ timeout: 30000 });
    const summary = await summaryOf(notice);
    assert.ok(summary.startsWith(`The folder ${folder} does not exist.`), summary);
    assert.ok(!CJK.test(summary), summary);
    await notice.getByRole("button", { name: "Details" }).click();
    assert.equal(await notice.getByTestId("error-detail").textContent(), `目录不存在: ${folder}`);
    await screenshot(page, "library-error-state-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await screenshot(page, "library-error-state-dark");
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("shows an HTML 502 and a service that does not answer in words, never the page", async () => {
    const saved = await invokeFromTest(program, "save_session", {
      accessToken: accessToken(3600),
      refreshToken: "stored-refresh",
      user,
    });
    assert.deepEqual(saved, { ok: null });
    await fake.script({
      method: "GET",
      path: "/telemetry/ownPage",
      status: 502,
      contentType: "text/html",
      body: "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>",
    });
    await page.reload();
    await page.getByTestId("sources-panel").getByRole("button", { name: "My Telemetry" }).click();
    const cloud = page.getByTestId("cloud-pane");
    const notice = cloud.getByTestId("list-empty").getByTestId("error-notice");
    await notice.waitFor({ timeout: 60000 });
    assert.equal(
      await summaryOf(notice),
      "The GridLune service is not available right now (HTTP 502). Try again in a few minutes.",
    );
    await notice.getByRole("button", { name: "Details" }).click();
    const detail = await notice.getByTestId("error-detail").textContent();
    assert.match(detail, /^Unexpected HTTP status: 502/);
    assert.ok(!/<|Bad Gateway|nginx/.test(await cloud.textContent()), await cloud.textContent());
    await screenshot(page, "library-cloud-502");

    // The services stop answering: the transport's wording stays behind Details.
    await fake.stop();
    fake = null;
    await cloud.getByRole("button", { name: "Refresh" }).first().click();
    await until(
      "the unreachable service in words",
      async () =>
        (await notice.isVisible()) &&
        (await summaryOf(notice)).startsWith("Cannot reach the GridLune service."),
      30000,
    );
    await notice.getByRole("button", { name: "Details" }).click();
    assert.match(
      await notice.getByTestId("error-detail").textContent(),
      /^Failed to connect to the service: /,
    );
    await screenshot(page, "library-cloud-unreachable");
  });

  it("shows a refused sign-in in the interface's language", async () => {
    fake = await startFakeServices();
    await fake.reset();
    await invokeFromTest(program, "clear_session");
    await page.reload();
    await page.getByTestId("login-entry").click();
    const panel = page.getByTestId("login-panel");
    await fake.switches({ loginRefused: "邮箱或密码错误" });
    await panel.locator("#login-email").fill("driver@example.com");
    await panel.locator("#login-password").fill("wrong-password");
    await panel.getByRole("button", { name: "Sign In" }).click();
    const error = panel.getByTestId("login-error");
    await error.waitFor({ timeout: 15000 });
    assert.equal(await summaryOf(error), "Wrong email or password");
    await screenshot(page, "login-refused-in-english");
  });
});
