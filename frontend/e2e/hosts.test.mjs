// Nothing of a test run leaves this computer: every service the program calls at start (the API
// service's error codes, the track-assets catalogue, the update manifest) is answered by the fake
// services, and a request for any other host, by the program or its page, is refused before it
// leaves and fails the test that caused it.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser, startFakeServices, startProgram, until } from "./harness.mjs";

describe("services and outside hosts", () => {
  let fake;

  before(async () => {
    fake = await startFakeServices();
  });

  after(async () => {
    await fake?.stop();
  });

  it("sends every request of the program and its page to the fake services", async () => {
    await fake.reset();
    const program = await startProgram();
    const browser = await startBrowser([program.origin]);
    try {
      const page = await browser.context.newPage();
      await page.goto(program.launchUrl);
      await page.getByTestId("app-shell").waitFor();
      // The page's own requests and the core's: error codes, the track catalogue, and the
      // silent update check a few seconds after start.
      const wanted = [
        ["api", "/common/error-codes"],
        ["hub", "/data/track/assets"],
        ["hub", "/file/pc-client/manifest"],
      ];
      await until(
        "the start-up requests at the fakes",
        async () => {
          const log = await fake.log();
          return wanted.every(([service, path]) =>
            log.some((r) => r.service === service && r.path === path),
          );
        },
        30000,
        async () => JSON.stringify((await fake.log()).map((r) => `${r.service} ${r.path}`)),
      );
      assert.deepEqual(program.outsideHosts(), []);
      assert.deepEqual(browser.outsideHosts(), []);
      await page.close();
    } finally {
      await browser.close();
      await program.stop();
    }
  });

  it("refuses a request for another host before it leaves, and names it", async () => {
    // Without the service map the track catalogue is asked of its production host, as every
    // browser test did before the map: the test build refuses the request and names the host.
    const program = await startProgram({ env: { GRIDLUNE_TEST_SERVICE_MAP: "" } });
    const browser = await startBrowser([program.origin]);
    try {
      const page = await browser.context.newPage();
      await page.goto(program.launchUrl);
      await page.getByTestId("app-shell").waitFor();
      await until("the refused catalogue request", async () =>
        program.outsideHosts().includes("https://track-assets.gridlune.com"),
      );
      // A page that goes elsewhere is held by the browser and named too.
      const away = await browser.context.newPage();
      await away.goto("https://example.org/").catch(() => undefined);
      assert.deepEqual(browser.outsideHosts(), ["https://example.org"]);
      await away.close();
      await page.close();
    } finally {
      await assert.rejects(browser.close(), /hosts off this computer: https:\/\/example\.org/);
      await assert.rejects(program.stop(), /track-assets\.gridlune\.com/);
    }
  });
});
