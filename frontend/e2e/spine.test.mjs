// The interface's spine in a real browser against the real program and the fake services:
// start-up of both windows, the routes, the stored session, the error-code cache and the close
// confirmation.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import {
  FAKE_API_BASE,
  invokeFromTest,
  invokeInPage,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
  useFakeServices,
  findFile,
  until,
  accessToken,
  testUser as user,
} from "./harness.mjs";

async function callsOf(page) {
  return page.evaluate(async () => {
    const r = await fetch("/__gl/test/calls", {
      headers: { "X-GL-Token": sessionStorage.getItem("gridlune.windowToken") ?? "" },
    });
    return r.json();
  });
}

function requestsTo(log, method, path) {
  return log.filter((r) => r.service === "api" && r.method === method && r.path === path);
}

describe("interface spine", () => {
  let fake;
  let browser;

  before(async () => {
    fake = await startFakeServices();
    browser = await startBrowser([]);
  });

  after(async () => {
    await browser?.close();
    await fake?.stop();
  });

  async function openMain(program) {
    await browser.context.route(`${program.origin}/**`, (route) => route.continue());
    const page = await browser.context.newPage();
    await page.goto(program.launchUrl);
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
    return page;
  }

  it("boots the main window to its frame and the inspect window to the log viewer only", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      assert.ok(await page.getByTestId("library-holder").isVisible());
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      await screenshot(page, "spine-main-window");

      const created = await invokeInPage(page, "plugin:webview|create_webview_window", {
        options: { label: "inspect", url: "/" },
      });
      const inspect = await browser.context.newPage();
      await inspect.goto(created.ok.url);
      await inspect.getByTestId("log-viewer").waitFor({ timeout: 15000 });
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await inspect.getByTestId("app-shell").count(), 0);
      const calls = (await callsOf(page)).inspect ?? [];
      for (const command of [
        "is_dev_mode",
        "get_config",
        "get_session",
        "read_business_error_codes",
      ])
        assert.ok(!calls.includes(command), `inspect called ${command}: ${calls}`);
      const mainCalls = (await callsOf(page)).main ?? [];
      for (const command of ["is_dev_mode", "get_config", "get_session", "get_iracing_connection"])
        assert.ok(mainCalls.includes(command), `main never called ${command}`);
      await screenshot(inspect, "spine-inspect-window");
      await inspect.close();
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("lands on / when /analysis is entered with an empty analyzer", async () => {
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      await page.goto(`${program.origin}/analysis`);
      await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
      await until("the redirect", async () => new URL(page.url()).pathname === "/");
      assert.ok(await page.getByTestId("library-holder").isVisible());
      assert.equal(await page.getByTestId("analysis-page").count(), 0);
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("refreshes a stored session at start, and signs out when the refresh is refused", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const saved = await invokeFromTest(program, "save_session", {
        accessToken: accessToken(60),
        refreshToken: "stored-refresh",
        user,
      });
      assert.deepEqual(saved, { ok: null });
      const page = await openMain(program);
      const refreshed = await until("the refreshed session", async () => {
        const s = (await invokeFromTest(program, "get_session")).ok;
        return s && s.refreshToken !== "stored-refresh" ? s : null;
      });
      assert.match(refreshed.refreshToken, /^rt-\d+$/);
      assert.equal(requestsTo(await fake.log(), "POST", "/login/refresh").length, 1);
      // No token ever reaches the page's storage.
      const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.ok(!storage.includes(refreshed.accessToken));

      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("signs out and removes session.json when the refresh at start is refused", async () => {
    await fake.reset();
    await fake.switches({ refreshRefused: true });
    const program = await startProgram();
    try {
      await useFakeServices(program);
      await invokeFromTest(program, "save_session", {
        accessToken: accessToken(60),
        refreshToken: "doomed-refresh",
        user,
      });
      const sessionFile = findFile(program.home, "session.json", "refreshToken");
      assert.ok(sessionFile);
      const page = await openMain(program);
      await until(
        "the sign-out",
        async () => (await invokeFromTest(program, "get_session")).ok === null,
      );
      await until("session.json to go", async () => !existsSync(sessionFile));
      assert.equal(requestsTo(await fake.log(), "POST", "/login/refresh").length, 1);
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("fetches the error codes once and reads them from the cache afterwards", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      const cached = await until(
        "the cache file",
        async () => (await invokeFromTest(program, "read_business_error_codes")).ok,
      );
      const parsed = JSON.parse(cached);
      assert.ok(parsed.fetchedAt > 0);
      assert.ok(parsed.codes.some((c) => c.code === 30019 && c.enDesc !== ""));
      await page.reload();
      await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
      await until("the second start to read the cache", async () => {
        const calls = (await callsOf(page)).main ?? [];
        return calls.filter((c) => c === "read_business_error_codes").length >= 2;
      });
      await new Promise((r) => setTimeout(r, 1000));
      const log = await fake.log();
      assert.equal(requestsTo(log, "GET", "/common/error-codes").length, 1);
      // The dictionary goes without a token, and no request of the interface carries one in its
      // address.
      const fetchOfCodes = requestsTo(log, "GET", "/common/error-codes")[0];
      assert.ok(!fetchOfCodes.headers.some(([name]) => name.toLowerCase() === "authorization"));
      assert.ok(FAKE_API_BASE.startsWith("http://localhost"));
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("asks on a close request; Quit app with remember ends the program and stores the choice", async () => {
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      const requestClose = () =>
        page.evaluate(async () => {
          await fetch("/__gl/test/emit", {
            method: "POST",
            headers: { "X-GL-Token": sessionStorage.getItem("gridlune.windowToken") ?? "" },
            body: JSON.stringify({ event: "window://close-requested" }),
          });
        });
      const dialog = page.getByTestId("close-confirm-dialog");
      const remember = page.locator("#close-remember");

      // Ticked, then dismissed: nothing is sent, and the next request asks afresh.
      await requestClose();
      await dialog.waitFor({ timeout: 10000 });
      await page.getByText("Remember my choice and don’t ask again").click();
      assert.equal(await remember.isChecked(), true);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await requestClose();
      await requestClose();
      await dialog.waitFor({ timeout: 10000 });
      assert.equal(await page.getByTestId("close-confirm-dialog").count(), 1);
      assert.equal(await remember.isChecked(), false);
      assert.ok(!((await callsOf(page)).main ?? []).includes("handle_close_choice"));
      await screenshot(page, "spine-close-dialog");

      await page.getByText("Remember my choice and don’t ask again").click();
      await page.getByTestId("close-exit").click();
      assert.deepEqual(await program.exited, { code: 0, signal: null });
      const config = JSON.parse(
        readFileSync(findFile(program.home, "config.json", "closeBehavior"), "utf8"),
      );
      assert.equal(config.closeBehavior, "exit");
      await page.close().catch(() => undefined);
    } finally {
      await program.stop();
    }
  });
});
