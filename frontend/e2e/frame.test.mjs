// The program's frame in a real browser against the real program and the fake services: the
// theme, the settings dialog writing config.json, the folder chooser, the simulator indicator,
// client errors reaching the analytics queue, the inspect window in developer mode, and the
// update from the silent check to the restart into the new executable.

import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { spawn } from "node:child_process";
import { gzipSync } from "node:zlib";
import {
  fakeServicesPath,
  freePort,
  programPath,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
  useFakeServices,
  invokeFromTest,
  findFile,
  until,
  accessToken,
  testUser,
} from "./harness.mjs";

const user = { ...testUser, userId: "u-7", nickName: "Max Driver", irId: 7 };

// A minisign key made here, and signatures of the prehashed ("ED") form, Base64-wrapped as the
// release manifest carries them.
function testSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const pubText =
    "untrusted comment: minisign public key of the tests\n" +
    Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64") +
    "\n";
  return {
    setting: Buffer.from(pubText).toString("base64"),
    sign(data) {
      const hash = createHash("blake2b512").update(data).digest();
      const sig = sign(null, hash, privateKey);
      const trusted = "timestamp:1700000000";
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      const text =
        "untrusted comment: signature from the tests\n" +
        Buffer.concat([Buffer.from("ED"), keyId, sig]).toString("base64") +
        `\ntrusted comment: ${trusted}\n` +
        global.toString("base64") +
        "\n";
      return Buffer.from(text).toString("base64");
    },
  };
}

function tarGz(files) {
  const blocks = [];
  const octal = (n, width) => n.toString(8).padStart(width - 1, "0") + "\0";
  for (const [name, content] of files) {
    const body = Buffer.from(content);
    const h = Buffer.alloc(512);
    h.write(name, 0, 99);
    h.write(octal(0o755, 8), 100);
    h.write(octal(0, 8), 108);
    h.write(octal(0, 8), 116);
    h.write(octal(body.length, 12), 124);
    h.write(octal(1700000000, 12), 136);
    h.write("0", 156);
    h.write("ustar\0", 257);
    h.write("00", 263);
    h.fill(" ", 148, 156);
    let sum = 0;
    for (const c of h) sum += c;
    h.write(octal(sum, 7), 148);
    h.write(" ", 155);
    blocks.push(h, body, Buffer.alloc((512 - (body.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks));
}

// The fake services on free ports of their own.
async function startPrivateFake() {
  const apiPort = await freePort();
  const hubPort = await freePort();
  const child = spawn(
    fakeServicesPath(),
    ["--api-port", String(apiPort), "--hub-port", String(hubPort), "--idle-exit", "300"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  await new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("hub-port")) done();
    });
    child.on("exit", (code) => fail(new Error(`fake services exited with ${code}`)));
  });
  const exited = new Promise((done) => child.on("exit", done));
  return {
    apiPort,
    hubPort,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

async function emitFromCore(page, event, payload) {
  return page.evaluate(
    async ({ event, payload }) => {
      const r = await fetch("/__gl/test/emit", {
        method: "POST",
        headers: { "X-GL-Token": sessionStorage.getItem("gridlune.windowToken") ?? "" },
        body: JSON.stringify({ event, payload }),
      });
      return r.status;
    },
    { event, payload },
  );
}

describe("the program's frame", () => {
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

  async function openMain(program, { colorScheme = "light" } = {}) {
    await browser.context.route(`${program.origin}/**`, (route) => route.continue());
    const page = await browser.context.newPage();
    await page.emulateMedia({ colorScheme });
    await page.goto(program.launchUrl);
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
    return page;
  }

  const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));

  it("follows a dark system scheme, lets a stored light theme win, and looks right in both", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program, { colorScheme: "dark" });
      assert.equal(await isDark(page), true);
      const lockup = page.getByTestId("lockup");
      assert.match(await lockup.getAttribute("src"), /white/);
      await page.getByTestId("iracing-indicator").waitFor();
      assert.equal(await page.getByTestId("login-entry").count(), 1);
      await screenshot(page, "frame-dark-signed-out");

      await page.evaluate(() => localStorage.setItem("gridlune.theme", '{"mode":"light"}'));
      await page.reload();
      await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
      assert.equal(await isDark(page), false);
      assert.match(await page.getByTestId("lockup").getAttribute("src"), /blue/);
      await screenshot(page, "frame-light-signed-out");

      // The appearance choice is stored and applied at once.
      await page.getByTestId("sb-settings").click();
      await page.getByTestId("settings-theme").getByRole("button", { name: "Dark" }).click();
      await until("the dark class", () => isDark(page));
      assert.equal(
        await page.evaluate(() => JSON.parse(localStorage.getItem("gridlune.theme")).mode),
        "dark",
      );
      await screenshot(page, "frame-dark-settings");
      await page.getByTestId("settings-theme").getByRole("button", { name: "Light" }).click();
      await until("the light theme", async () => !(await isDark(page)));
      await page.keyboard.press("Escape");
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("shows the signed-in user with the user menu in light and dark", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      await invokeFromTest(program, "save_session", {
        accessToken: accessToken(3600),
        refreshToken: "stored-refresh",
        user,
      });
      const page = await openMain(program);
      const entry = page.getByTestId("sb-user");
      await entry.waitFor({ timeout: 15000 });
      assert.match(await entry.textContent(), /Driver/);
      const avatar = await page.getByTestId("sb-avatar").boundingBox();
      assert.deepEqual([avatar.width, avatar.height], [20, 20], "the avatar is 20px round");
      assert.equal((await entry.boundingBox()).height, 28, "the user entry's height");
      await screenshot(page, "frame-light-signed-in");
      await entry.click();
      const menu = page.getByTestId("user-menu");
      await menu.waitFor();
      assert.match(await menu.textContent(), /driver@example\.com/);
      await screenshot(page, "frame-light-user-menu");
      await page.keyboard.press("Escape");
      await page.evaluate(() => localStorage.setItem("gridlune.theme", '{"mode":"dark"}'));
      await page.reload();
      await page.getByTestId("sb-user").waitFor({ timeout: 15000 });
      assert.equal(await isDark(page), true);
      await page.getByTestId("app-menu-trigger").click();
      await page.getByTestId("app-menu").waitFor();
      assert.match(await page.getByTestId("app-version").textContent(), /Current version v1\.0\.1/);
      await screenshot(page, "frame-dark-signed-in-app-menu");
      await page.keyboard.press("Escape");

      await page.getByTestId("sb-user").click();
      await page.getByTestId("sign-out").click();
      await page.getByTestId("login-entry").waitFor({ timeout: 15000 });
      await until("the cleared session", async () => {
        const s = await invokeFromTest(program, "get_session");
        return s.ok === null;
      });
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("writes exactly the changed key to config.json, and the folder chooser moves the local library", async () => {
    await fake.reset();
    const folder = mkdtempSync(join(tmpdir(), "gl-e2e-chosen-"));
    const program = await startProgram({ env: { GRIDLUNE_TEST_DIALOG_RESULT: folder } });
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      const configPath = await until("config.json", async () =>
        findFile(program.home, "config.json", "bizServer"),
      );
      const readConfig = () => JSON.parse(readFileSync(configPath, "utf8"));
      await page.getByTestId("sb-settings").click();
      const dialog = page.getByTestId("settings-dialog");
      await dialog.waitFor();

      const steps = [
        ["minimizeToTrayOnStartup", () => dialog.locator("#minimize-to-tray-on-startup").click()],
        [
          "closeBehavior",
          () =>
            dialog.getByTestId("settings-close").getByRole("button", { name: "Quit app" }).click(),
        ],
        ["uploadTelemetry", () => dialog.locator("#upload-telemetry").click()],
        ["irmModuleEnabled", () => dialog.locator("#irm-module").click()],
        [
          "irmUploadRateLimitBytes",
          () =>
            dialog
              .getByTestId("settings-rate")
              .getByRole("button", { name: "Fast (4 MB/s)" })
              .click(),
        ],
        [
          "updateChannel",
          () =>
            dialog.getByTestId("settings-channel").getByRole("button", { name: "Preview" }).click(),
        ],
        ["telemetryDir", () => dialog.getByTestId("settings-choose-dir").click()],
      ];
      for (const [key, act] of steps) {
        const before = readConfig();
        await act();
        const after = await until(`${key} in config.json`, async () => {
          const now = readConfig();
          return JSON.stringify(now[key]) !== JSON.stringify(before[key]) ? now : null;
        });
        await new Promise((r) => setTimeout(r, 300));
        const settled = readConfig();
        const changed = Object.keys({ ...before, ...settled }).filter(
          (k) => JSON.stringify(before[k]) !== JSON.stringify(settled[k]),
        );
        assert.deepEqual(changed, [key], `changing ${key} touched ${changed}`);
        assert.deepEqual(settled[key], after[key]);
      }
      const final = readConfig();
      assert.equal(final.closeBehavior, "exit");
      assert.equal(final.irmUploadRateLimitBytes, 4194304);
      assert.equal(final.updateChannel, "nightly");
      assert.equal(final.telemetryDir, folder);
      assert.equal(await dialog.getByTestId("settings-telemetry-dir").textContent(), folder);
      await screenshot(page, "frame-settings-light");
      await page.keyboard.press("Escape");

      await page.getByTestId("sources-panel").getByRole("button", { name: "Local" }).click();
      assert.equal(await page.getByTestId("local-dir").textContent(), folder);
      await page.close();
    } finally {
      await program.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("turns the simulator indicator connected on iracing://status, and reports uncaught errors", async () => {
    await fake.reset();
    const program = await startProgram();
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      const indicator = page.getByTestId("iracing-indicator");
      await until(
        "the first status",
        async () => (await indicator.getAttribute("data-state")) !== "unsupported",
      );
      assert.equal(await indicator.getAttribute("data-state"), "disconnected");
      assert.equal(await indicator.textContent(), "iRacing not connected");
      assert.equal(
        await emitFromCore(page, "iracing://status", { connected: true, supported: true }),
        200,
      );
      await until(
        "connected",
        async () => (await indicator.getAttribute("data-state")) === "connected",
      );
      assert.equal(await indicator.getAttribute("aria-label"), "iRacing connected");

      await page.evaluate(() =>
        setTimeout(() => {
          throw new Error("frame probe failure accessToken=leak123");
        }),
      );
      const queue = await until(
        "the client error in the analytics queue",
        async () => {
          const path = findFile(program.home, "events.json", "frame probe failure");
          return path ? readFileSync(path, "utf8") : null;
        },
        20000,
      );
      assert.match(queue, /client\.error/);
      assert.ok(!queue.includes("leak123"), "a token reached the analytics queue");
      await page.close();
    } finally {
      await program.stop();
    }
  });

  it("in developer mode, opens the inspect window with the log, and its filters work", async () => {
    await fake.reset();
    const program = await startProgram({ env: { GRIDLUNE_TEST_DEV_MODE: "1" } });
    try {
      await useFakeServices(program);
      const page = await openMain(program);
      const inspectEntry = page.getByTestId("sb-inspect");
      await inspectEntry.waitFor({ timeout: 15000 });

      // At the narrowest window, with every part of the live-capture item showing and long
      // counts, each text of the indicators stays on one line.
      await page.route(`${program.origin}/__gl/invoke`, (route) => {
        let cmd = null;
        try {
          cmd = JSON.parse(route.request().postData() ?? "").cmd;
        } catch {
          // a body of bytes: not the status poll
        }
        if (cmd !== "get_irm_status") return route.fallback();
        return route.fulfill({
          json: {
            ok: {
              recording: true,
              enabled: true,
              capturing: true,
              pending: 365,
              inFlight: true,
              retrying: 1,
              uploadedParts: 1280,
              speedBps: 13002342,
              lastError: "hub answered 503 while sending part 1281",
            },
          },
        });
      });
      const wide = page.viewportSize();
      await page.setViewportSize({ width: 1024, height: 768 });
      await page.getByTestId("irm-upload-error").waitFor();
      for (const id of ["iracing-indicator", "irm-recording", "irm-counters", "irm-speed"]) {
        const { height } = await page.getByTestId(id).boundingBox();
        assert.ok(height <= 28, `${id} is ${height}px high`);
      }
      for (const text of ["Queued 365", "Upload failed"]) {
        const { height } = await page.getByText(text, { exact: true }).boundingBox();
        assert.ok(height < 20, `"${text}" takes ${height}px`);
      }
      // The live-capture item is shown whole, clear of the entries on the right (the simulator's
      // text gives way instead).
      const failed = await page.getByTestId("irm-upload-error").boundingBox();
      const entries = await inspectEntry.boundingBox();
      assert.ok(failed.x + failed.width < entries.x, "the upload error reaches the entries");
      await screenshot(page, "frame-status-bar-narrow");
      await page.unroute(`${program.origin}/__gl/invoke`);
      await page.setViewportSize(wide);

      // The bar's entries are small buttons 28px high with 14px icons.
      for (const id of ["sb-inspect", "sb-settings"]) {
        const entry = page.getByTestId(id);
        assert.equal((await entry.boundingBox()).height, 28, `${id} height`);
        assert.equal((await entry.locator("svg").first().boundingBox()).width, 14, `${id} icon`);
      }

      // The settings cover 80% of the window's width and 95% of its height; the header sits at
      // the top and the body right below it, also in the short developer view.
      await page.getByTestId("sb-settings").click();
      const dialog = page.getByTestId("settings-dialog");
      await dialog.waitFor();
      const viewport = page.viewportSize();
      const box = await dialog.boundingBox();
      assert.ok(Math.abs(box.width - viewport.width * 0.8) <= 1, `dialog width ${box.width}`);
      assert.ok(Math.abs(box.height - viewport.height * 0.95) <= 1, `dialog height ${box.height}`);
      await page.getByTestId("settings-dev-switch").click();
      const devCard = page.getByTestId("settings-dev-card");
      await devCard.waitFor();
      const header = await page.getByTestId("settings-header").boundingBox();
      const card = await devCard.boundingBox();
      assert.ok(header.y - box.y <= 1, `header ${header.y - box.y}px below the dialog's top`);
      assert.ok(card.y - (header.y + header.height) <= 1, `body ${card.y - header.y}px lower`);
      // The body fades in when the view changes.
      await devCard.evaluate((el) =>
        Promise.all(el.parentElement.getAnimations().map((a) => a.finished)),
      );
      await screenshot(page, "frame-settings-developer");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page.evaluate(() => {
        console.warn("Probe WARNING alpha");
        console.info("probe info alpha");
        console.warn("probe warning beta");
      });
      const [inspect] = await Promise.all([
        browser.context.waitForEvent("page"),
        inspectEntry.click(),
      ]);
      await inspect.getByTestId("log-viewer").waitFor({ timeout: 15000 });
      const rows = inspect.getByTestId("log-row");
      await until("the snapshot", async () => (await rows.count()) >= 3);
      await until("the entry marked open", async () =>
        /sb-entry-active/.test((await inspectEntry.getAttribute("class")) ?? ""),
      );
      // New lines arrive while the window is open.
      await page.evaluate(() => console.error("probe error gamma"));
      await inspect.getByText("probe error gamma").waitFor({ timeout: 5000 });

      await inspect.getByTestId("log-level-warn").click();
      await inspect.getByTestId("log-source-frontend").click();
      await inspect.getByTestId("log-search").fill("  ALPHA ");
      await until("the filtered list", async () => (await rows.count()) === 1);
      assert.match(await rows.first().textContent(), /Probe WARNING alpha/);
      assert.match(
        await inspect.getByTestId("log-showing").textContent(),
        /^Showing 1 \/ \d+ entries$/,
      );
      await inspect.getByTestId("log-search").fill("nothing like this");
      await inspect.getByText("No matching logs").waitFor();
      await inspect.getByTestId("log-search").fill("");
      await inspect.getByTestId("log-level-all").click();
      await inspect.getByTestId("log-source-all").click();
      await screenshot(inspect, "frame-inspect-window");
      await inspect.getByTestId("log-clear").click();
      await inspect.getByText("No logs yet").waitFor();
      await inspect.close();
      await page.close();
    } finally {
      await program.stop();
    }
  });
});

// The update needs no shared fake: its hub runs on ports of its own, so no other run's fake can
// answer the manifest.
describe("the program's update", () => {
  let browser;

  before(async () => {
    browser = await startBrowser([]);
  });

  after(async () => {
    await browser?.close();
  });

  async function openMain(program) {
    await browser.context.route(`${program.origin}/**`, (route) => route.continue());
    const page = await browser.context.newPage();
    await page.goto(program.launchUrl);
    await page.getByTestId("app-shell").waitFor({ timeout: 15000 });
    return page;
  }

  it("finds the update in the silent check and installs it with the real updater, then restarts", async () => {
    // The update replaces the program's executable: a copy of it runs here.
    const dir = mkdtempSync(join(tmpdir(), "gl-e2e-update-"));
    const exe = join(dir, basename(programPath()));
    copyFileSync(programPath(), exe);
    chmodSync(exe, 0o755);
    const marker = join(dir, "restarted");
    const newProgram = `#!/bin/sh\necho "$@" > "${marker}"\n`;
    const key = testSigningKey();
    const pkg = tarGz([[basename(exe), newProgram]]);
    // A hub of this test's own, on free ports: the release it offers is seen by no other run.
    const hub = await startPrivateFake();
    const released = await fetch(`http://127.0.0.1:${hub.apiPort}/__fake/release`, {
      method: "POST",
      body: JSON.stringify({
        version: "9.9.9",
        notes: "Faster laps\nBetter maps",
        signature: key.sign(pkg),
        packageBase64: pkg.toString("base64"),
      }),
    });
    assert.ok(released.ok, `release: ${released.status}`);
    const saved = process.env.GRIDLUNE_PC;
    process.env.GRIDLUNE_PC = exe;
    let program;
    try {
      program = await startProgram({ env: { GRIDLUNE_TEST_UPDATER_PUBKEY: key.setting } });
    } finally {
      if (saved === undefined) delete process.env.GRIDLUNE_PC;
      else process.env.GRIDLUNE_PC = saved;
    }
    try {
      const moved = await invokeFromTest(program, "set_config", {
        config: { fsServer: `http://127.0.0.1:${hub.hubPort}` },
      });
      assert.deepEqual(moved, { ok: null });
      const page = await openMain(program);
      const entry = page.getByTestId("sb-update-available");
      await entry.waitFor({ timeout: 20000 });
      await entry.click();
      await page.getByTestId("app-menu").waitFor();
      assert.equal(
        await page.getByTestId("update-available-text").textContent(),
        "New version v9.9.9 available",
      );
      assert.equal(
        await page.getByTestId("update-notes").textContent(),
        "Faster laps\nBetter maps",
      );
      await screenshot(page, "frame-update-available");
      // Every text the menu and the bar show while it downloads.
      await page.evaluate(() => {
        window.__seen = [];
        new MutationObserver(() => {
          for (const id of ["update-downloading", "sb-update-progress", "update-downloaded"]) {
            const el = document.querySelector(`[data-testid="${id}"]`);
            if (el) window.__seen.push(el.textContent);
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.getByTestId("update-now").click();
      await until("the restart into the new program", async () => existsSync(marker), 30000).catch(
        async (e) => {
          await screenshot(page, "frame-update-failed");
          const menu = await page
            .getByTestId("app-menu")
            .textContent()
            .catch(() => "");
          throw new Error(`${e.message}; menu: ${menu}; program: ${program.stderr().slice(-2000)}`);
        },
      );
      assert.equal(readFileSync(exe, "utf8"), newProgram);
      const seen = await page.evaluate(() => window.__seen);
      assert.ok(
        seen.some((t) => /^Downloading \d+%$/.test(t)),
        `seen: ${seen}`,
      );
      assert.ok(seen.includes("Downloaded, restart to install"), `seen: ${seen}`);
      await page.close();
    } finally {
      await program.stop();
      await hub.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
