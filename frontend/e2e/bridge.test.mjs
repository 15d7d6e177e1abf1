// The interface bridge in a real browser against the real program.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import {
  freePort,
  invokeInPage,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
} from "./harness.mjs";

describe("interface bridge", () => {
  let program;
  let browser;
  let page;
  let fake;

  before(async () => {
    program = await startProgram();
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    fake = await startFakeServices();
  });

  after(async () => {
    await browser?.close();
    await fake?.stop();
    await program?.stop();
  });

  it("boots from the launch address and takes the token out of it", async () => {
    await page.goto(program.launchUrl);
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
    assert.deepEqual(await invokeInPage(page, "plugin:app|version"), { ok: "1.0.1" });
    assert.equal(new URL(page.url()).hash, "");
    const stored = await page.evaluate(() => ({
      session: sessionStorage.getItem("gridlune.windowToken"),
      local: JSON.stringify(localStorage),
      cookies: document.cookie,
    }));
    assert.equal(stored.session, program.token);
    assert.ok(!stored.local.includes(program.token));
    assert.equal(stored.cookies, "");
    await screenshot(page, "bridge-boot");
    // A reload keeps the window's token.
    await page.reload();
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
  });

  it("answers get_channel_options with its nine rows", async () => {
    const reply = await invokeInPage(page, "get_channel_options");
    assert.equal(reply.ok?.length, 9, JSON.stringify(reply));
    assert.deepEqual(reply.ok[1], {
      varName: "TrackMap",
      displayName: "Track Map",
      unit: "",
      isTrackMap: true,
      primaryColor: "#4CAF50",
    });
  });

  it("refuses the inspect window what only the main window may call", async () => {
    const created = await invokeInPage(page, "plugin:webview|create_webview_window", {
      options: { label: "inspect", url: "/" },
    });
    assert.ok(created.ok.url.startsWith(program.origin), JSON.stringify(created));
    const inspect = await browser.context.newPage();
    await inspect.goto(created.ok.url);
    await inspect.getByTestId("log-viewer").waitFor({ timeout: 15000 });
    const version = await invokeInPage(inspect, "plugin:app|version");
    assert.deepEqual(version, { err: "Command plugin:app|version not allowed by ACL" });
    const fetchRefused = await invokeInPage(inspect, "plugin:window|set_theme", { value: "dark" });
    assert.deepEqual(fetchRefused, { ok: null });
    const label = await inspect.evaluate(async () => {
      const r = await fetch("/__gl/window", {
        headers: { "X-GL-Token": sessionStorage.getItem("gridlune.windowToken") ?? "" },
      });
      return (await r.json()).label;
    });
    assert.equal(label, "inspect");
    await screenshot(inspect, "bridge-inspect-window");
    const listed = await invokeInPage(page, "plugin:window|get_all_windows");
    assert.deepEqual(listed.ok.sort(), ["inspect", "main"]);
    // A closed page no longer counts as an open window (noticed within a heartbeat).
    await inspect.close();
    let windows = listed.ok;
    for (let i = 0; i < 40 && windows.includes("inspect"); ++i) {
      await new Promise((r) => setTimeout(r, 500));
      windows = (await invokeInPage(page, "plugin:window|get_all_windows")).ok;
    }
    assert.deepEqual(windows, ["main"]);
  });

  it("fetches from an allowed local service and refuses the numeric loopback address", async () => {
    const results = await page.evaluate(async () => {
      const token = sessionStorage.getItem("gridlune.windowToken") ?? "";
      const call = async (url) => {
        const r = await fetch("/__gl/http", {
          method: "POST",
          headers: {
            "X-GL-Token": token,
            "X-GL-Fetch": JSON.stringify({ url, method: "GET", headers: [] }),
          },
          body: new ArrayBuffer(0),
        });
        const head = r.headers.get("X-GL-Head");
        return {
          head: head ? JSON.parse(decodeURIComponent(head)) : null,
          body: await r.text(),
        };
      };
      return {
        allowed: await call("http://localhost:8080/user/follow/page?pageNum=1"),
        numeric: await call("http://127.0.0.1:8080/"),
      };
    });
    assert.equal(results.allowed.head.status, 200);
    assert.deepEqual(JSON.parse(results.allowed.body), {
      success: false,
      code: 401,
      message: "未授权",
    });
    assert.equal(results.numeric.head, null);
    assert.deepEqual(JSON.parse(results.numeric.body), {
      err: "url not allowed on the configured scope: http://127.0.0.1:8080/",
    });
    const log = await fake.log();
    assert.ok(log.some((r) => r.path === "/user/follow/page" && r.query[0][0] === "pageNum"));
  });

  it("refuses a page of another local origin, even one that knows the token", async () => {
    const otherPort = await freePort();
    const other = createServer((req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end("<!doctype html><title>other</title><p>other origin</p>");
    });
    await new Promise((done) => other.listen(otherPort, "127.0.0.1", done));
    const otherOrigin = `http://127.0.0.1:${otherPort}`;
    const foreignBrowser = await startBrowser([otherOrigin, program.origin]);
    try {
      const foreign = await foreignBrowser.context.newPage();
      await foreign.goto(`${otherOrigin}/`);
      const outcome = await foreign.evaluate(
        async ({ origin, token }) => {
          try {
            const r = await fetch(`${origin}/__gl/invoke`, {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-GL-Token": token },
              body: JSON.stringify({ cmd: "plugin:process|exit", args: { code: 7 } }),
            });
            return `status ${r.status}`;
          } catch (e) {
            return `refused: ${e}`;
          }
        },
        { origin: program.origin, token: program.token },
      );
      assert.match(outcome, /^refused|^status 403$/);
      // The program is still running and answers its own page.
      const reply = await invokeInPage(page, "plugin:app|name");
      assert.deepEqual(reply, { ok: "gridlune-pc" });
      const calls = await page.evaluate(async () => {
        const r = await fetch("/__gl/test/calls", {
          headers: { "X-GL-Token": sessionStorage.getItem("gridlune.windowToken") ?? "" },
        });
        return r.json();
      });
      assert.ok(!JSON.stringify(calls).includes("plugin:process|exit"));
    } finally {
      await foreignBrowser.close();
      other.close();
    }
  });

  it("ends cleanly on the exit command", async () => {
    const own = await startProgram();
    try {
      const r = await fetch(`${own.origin}/__gl/invoke`, {
        method: "POST",
        headers: { "X-GL-Token": own.token, "Content-Type": "application/json" },
        body: JSON.stringify({ cmd: "plugin:process|exit", args: { code: 0 } }),
      });
      assert.equal(r.status, 200);
      assert.deepEqual(await own.exited, { code: 0, signal: null });
    } finally {
      await own.stop();
    }
  });

  it("ends cleanly on SIGTERM", async () => {
    const own = await startProgram();
    own.child.kill("SIGTERM");
    assert.deepEqual(await own.exited, { code: 0, signal: null });
    await own.stop();
  });
});
