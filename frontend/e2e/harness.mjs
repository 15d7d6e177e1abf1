// Runs the real program (its test build, headless) and Debian's chromium for the browser tests.
// Nothing leaves the machine, and a test fails when anything tries: every service the program
// may call is pointed at the fake services on this computer (the API and hub through the
// program's settings, the services without a setting through the test build's service map); the
// test build refuses and names every request to another host, and the browser reaches the
// program's own origin only, the image hosts' requests answered by the fake hub. `stop()` of the
// program and `close()` of the browser fail with the hosts that were asked.

import { spawn, spawnSync } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "..", "..");
export const artifactsDir =
  process.env.GL_E2E_ARTIFACTS ?? join(repoRoot, "build", "e2e-artifacts");

export function programPath() {
  return (
    process.env.GRIDLUNE_PC ?? join(repoRoot, "build", "release", "src", "app", "gridlune-pc-test")
  );
}

export function freePort() {
  return new Promise((done, fail) => {
    const s = createServer();
    s.on("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
}

// The ports the test build's HTTP allow list names for local services: the fake API service
// and the fake hub service listen there, and the program is configured with these bases.
export const FAKE_API_PORT = 8080;
export const FAKE_HUB_PORT = 8787;
export const FAKE_API_BASE = `http://localhost:${FAKE_API_PORT}`;
export const FAKE_HUB_BASE = `http://localhost:${FAKE_HUB_PORT}`;

// The outside services that the program knows by their production address alone (no setting):
// the track-assets service, the simulator's image hosts and the worker host. The fake hub stands
// in for all of them.
export const ADDRESS_ONLY_SERVICES = [
  "https://track-assets.gridlune.com",
  "https://images-static.iracing.com",
  "https://members-assets.iracing.com",
  "https://edge.gridlune.com",
];
export const SERVICE_MAP = ADDRESS_ONLY_SERVICES.map((o) => `${o}=${FAKE_HUB_BASE}`).join(" ");

// What the test build writes for each request it refused because it was for another host.
const REFUSED_OUTSIDE = "test build: refused a request off this computer: ";

// The hosts off this computer that a program's standard error says it was asked to reach.
export function outsideHostsIn(stderr) {
  const asked = stderr
    .split("\n")
    .filter((l) => l.startsWith(REFUSED_OUTSIDE))
    .map((l) => l.slice(REFUSED_OUTSIDE.length).trim());
  return [...new Set(asked)];
}

// The API and hub settings of a home's config.json point at the fakes, unless the test set them.
function pointSettingsAtFakes(home) {
  const root = join(home, "Documents", "gridlune");
  const path = join(root, "config.json");
  const config = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
  if (config.bizServer !== undefined && config.fsServer !== undefined) return;
  mkdirSync(root, { recursive: true });
  const pointed = { bizServer: FAKE_API_BASE, fsServer: FAKE_HUB_BASE, ...config };
  writeFileSync(path, `${JSON.stringify(pointed, null, 2)}\n`);
}

// Starts the program headless on a free port; resolves once it printed its launch address.
// With `home`, the program runs in that folder (kept at stop, so a second start finds what the
// first one stored); else in a fresh one, removed at stop. Every service it may call is pointed
// at the fakes (see the top of this file); `stop()` fails when it was asked for another host,
// unless `{ outsideHostsExpected: true }`.
export async function startProgram({ env = {}, args = [], home: givenHome } = {}) {
  const port = await freePort();
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "gl-e2e-home-"));
  pointSettingsAtFakes(home);
  const child = spawn(programPath(), ["--headless", "--port", String(port), ...args], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      GRIDLUNE_TEST_SERVICE_MAP: SERVICE_MAP,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const launchUrl = await new Promise((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`no launch address; stderr: ${stderr}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        done(line.trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`program exited with ${code}; stderr: ${stderr}`));
    });
  });
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  // Once its output is all read.
  const closed = new Promise((done) => child.on("close", done));
  return {
    port,
    home,
    launchUrl,
    origin: `http://127.0.0.1:${port}`,
    token: new URL(launchUrl).hash.replace("#gl=", ""),
    child,
    exited,
    stderr: () => stderr,
    outsideHosts: () => outsideHostsIn(stderr),
    async stop({ outsideHostsExpected = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const result = await exited;
      await closed;
      if (!givenHome) rmSync(home, { recursive: true, force: true });
      const asked = outsideHostsIn(stderr);
      if (asked.length > 0 && !outsideHostsExpected)
        throw new Error(`the program was asked to reach hosts off this computer: ${asked}`);
      return result;
    },
  };
}

export const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A fresh browser profile whose pages may reach only the given origins. With `measuring`, the
// browser itself resolves no host name but 127.0.0.1 instead (the program's origin is an address),
// so that requests do not each make a round trip through the test's routing: timings then show
// the page and the program, not the harness.
export async function startBrowser(allowedOrigins, { measuring = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "gl-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.GL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      ...chromiumFlags,
      ...(measuring ? ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"] : []),
    ],
    viewport: { width: 1440, height: 900 },
  });
  if (measuring && !allowedOrigins.every((o) => new URL(o).hostname === "127.0.0.1"))
    throw new Error("a measuring browser reaches 127.0.0.1 only");
  const outside = new Set();
  if (!measuring)
    await context.route("**/*", async (route) => {
      const url = new URL(route.request().url());
      if (allowedOrigins.some((o) => url.origin === o)) return route.continue();
      // The page loads the image hosts' pictures by itself: the fake hub answers for them.
      if (ADDRESS_ONLY_SERVICES.includes(url.origin)) {
        const standIn = `http://127.0.0.1:${FAKE_HUB_PORT}${url.pathname}${url.search}`;
        const reply = await fetch(standIn).catch(() => null);
        if (!reply) return route.abort("connectionrefused");
        return route.fulfill({
          status: reply.status,
          headers: Object.fromEntries(reply.headers),
          body: Buffer.from(await reply.arrayBuffer()),
        });
      }
      if (!isLoopbackHost(url.hostname)) outside.add(url.origin);
      return route.abort("blockedbyclient");
    });
  return {
    context,
    // The hosts off this computer that the browser's pages asked for.
    outsideHosts: () => [...outside],
    async close({ outsideHostsExpected = false } = {}) {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      if (outside.size > 0 && !outsideHostsExpected)
        throw new Error(`the page asked for hosts off this computer: ${[...outside]}`);
    },
  };
}

function isLoopbackHost(host) {
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    /^127\.\d+\.\d+\.\d+$/.test(host) ||
    host === "[::1]"
  );
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// Calls a command from inside a page, with the token the page keeps for its window. A reply
// that comes later than the bridge waits is {pending: id}; see invokeUntilAnswered.
export function invokeInPage(page, cmd, args = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const token = sessionStorage.getItem("gridlune.windowToken");
      const r = await fetch("/__gl/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-GL-Token": token ?? "" },
        body: JSON.stringify({ cmd, args }),
      });
      return r.status === 403 ? { status: 403 } : r.json();
    },
    { cmd, args },
  );
}

// The analyzer's record of one lap of a file the program has read (`analyze_file`'s answer and
// one of its laps), as the library makes it for a local lap.
export function analyzerLapOf(file, lap) {
  return {
    source: "local",
    fileKey: file.filePath,
    lapNumber: lap.lapNumber,
    displayName: file.displayName,
    displayText: `Lap ${lap.lapNumber + 1}`,
    driver: file.driver,
    car: file.car,
    trackName: file.trackName,
    durationSeconds: lap.durationSeconds,
    tickRate: file.tickRate,
    trackId: file.trackId,
    flags: lap.flags,
  };
}

// Adds one lap of a file the program has read to the analyzer through the page's test handle;
// answers what the analyzer said ("ok" when added).
export function addLocalLap(page, file, lap) {
  return page.evaluate(
    (record) => window.__gridluneAnalyzer.addAnalyzerLap(record),
    analyzerLapOf(file, lap),
  );
}

// invokeInPage for a command that gives the same answer when called again (a file's analysis is
// cached; a cut lap is the same bytes): called again while the bridge only says it is pending, as
// on a loaded machine.
export async function invokeUntilAnswered(page, cmd, args = {}, attempts = 20) {
  for (let i = 1; ; i++) {
    const reply = await invokeInPage(page, cmd, args);
    if (!reply || typeof reply.pending !== "string" || i >= attempts) return reply;
  }
}

// The signed-in user the fake API answers with.
export const testUser = {
  userId: "u-1",
  email: "driver@example.com",
  nickName: "Driver",
  avatarUrl: null,
  irId: 123456,
  bindStatus: 1,
  bindTime: null,
  memberType: 0,
  memberExpire: null,
  status: 1,
  lastLoginTime: null,
  lastLoginIp: null,
};

// An access token in the JWT shape the core reads its expiry from, expiring that many seconds
// from now.
export function accessToken(expiresInSeconds) {
  const b64 = (t) => Buffer.from(t).toString("base64url");
  const exp = Math.floor(Date.now() / 1000) + expiresInSeconds;
  return `${b64('{"alg":"none"}')}.${b64(JSON.stringify({ exp }))}.sig`;
}

export function fakeServicesPath() {
  return (
    process.env.GRIDLUNE_FAKE_SERVICES ??
    join(dirname(programPath()), "..", "..", "tools", "fake-services", "gridlune-fake-services")
  );
}

function startFakeOnce() {
  return new Promise((done) => {
    const child = spawn(
      fakeServicesPath(),
      [
        "--api-port",
        String(FAKE_API_PORT),
        "--hub-port",
        String(FAKE_HUB_PORT),
        "--idle-exit",
        "900",
        "--instance",
        `e2e-${process.pid}`,
      ],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("hub-port")) done(child);
    });
    child.on("exit", () => done(null));
    child.on("error", () => done(null));
  });
}

// Starts the fake services on their fixed ports. Another run on this machine may hold them for
// a while: the start is retried until they are free.
export async function startFakeServices() {
  const deadline = Date.now() + 240000;
  let child = null;
  while (!(child = await startFakeOnce())) {
    if (Date.now() > deadline) throw new Error("the fake services' ports stay taken");
    await new Promise((r) => setTimeout(r, 1000));
  }
  const exited = new Promise((done) => child.on("exit", done));
  const control = async (path, body) => {
    const r = await fetch(`http://127.0.0.1:${FAKE_API_PORT}/__fake/${path}`, {
      method: body === undefined ? "GET" : "POST",
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  };
  return {
    reset: () => control("reset", {}),
    switches: (s) => control("switches", s),
    script: (s) => control("scenario", s),
    log: () => control("log"),
    // The lap parts the hub has accepted, and one part's bytes by its digest.
    parts: () => control("ibt-parts"),
    async partBytes(md5) {
      const r = await fetch(
        `http://127.0.0.1:${FAKE_HUB_PORT}/__fake/ibt-part?md5=${encodeURIComponent(md5)}`,
      );
      if (!r.ok) throw new Error(`no kept part ${md5}: ${r.status}`);
      return Buffer.from(await r.arrayBuffer());
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Calls a command of the program from the test itself, with the main window's token.
export async function invokeFromTest(program, cmd, args = {}) {
  const r = await fetch(`${program.origin}/__gl/invoke`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-GL-Token": program.token },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await r.json();
  if (typeof body.pending === "string") throw new Error(`${cmd} answered late`);
  return body;
}

// Points the program at the fake services (a program started here already is, unless its test
// changed the settings).
export async function useFakeServices(program) {
  const r = await invokeFromTest(program, "set_config", {
    config: { bizServer: FAKE_API_BASE, fsServer: FAKE_HUB_BASE },
  });
  if ("err" in r) throw new Error(`set_config: ${r.err}`);
}

// The first file of that name under `root` whose text holds `marker`, or null. (The crash
// reporter keeps a session.json of its own elsewhere, hence the marker.)
export function findFile(root, name, marker = "") {
  for (const entry of readdirSync(root)) {
    const path = join(root, entry);
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name, marker);
      if (found) return found;
    } else if (entry === name && readFileSync(path, "utf8").includes(marker)) {
      return path;
    }
  }
  return null;
}

// Polls `probe` every 200 ms until it gives a truthy value, which it returns; `describe` tells
// what was seen instead, for the failure's text.
export async function until(what, probe, timeoutMs = 15000, describe = async () => "") {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${what} ${await describe()}`.trim());
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The test build's fixture tool, which writes an IBT file of whole laps.
export function fixtureLapsTool() {
  const buildDir = process.env.GL_BUILD_DIR ?? join(repoRoot, "build", "release");
  return (
    process.env.GL_FIXTURE_LAPS ?? join(buildDir, "tests", "support_lib", "gridlune-fixture-laps")
  );
}

// Writes an IBT file of `laps` laps of `seconds` seconds each at `path`.
export function writeLapsFile(path, laps, seconds = 60) {
  const made = spawnSync(fixtureLapsTool(), [path, String(laps), String(seconds)], {
    encoding: "utf8",
  });
  if (made.status !== 0) throw new Error(`fixture tool on ${path}: ${made.stderr}`);
  return path;
}

// Starts the program and a browser with one page on the library whose telemetry folder is
// `folder`: the folder is configured from the page, then the page is loaded again so that the
// library starts from it. `watch(page)` runs before the first load (listeners); `beforeReload`
// runs between configuring and loading again. Console errors of the page are printed.
export async function openLibrary(folder, { watch, beforeReload } = {}) {
  const program = await startProgram();
  let browser;
  try {
    browser = await startBrowser([program.origin]);
    const page = await browser.context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") console.log(`[page ${m.type()}] ${m.text()}`);
    });
    watch?.(page);
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.getByTestId("library-view").waitFor();
    const set = await invokeInPage(page, "set_config", { config: { telemetryDir: folder } });
    if (set.err) throw new Error(`set_config: ${set.err}`);
    await beforeReload?.();
    await page.reload();
    await page.getByTestId("sources-panel").waitFor();
    return { program, browser, page };
  } catch (e) {
    await browser?.close();
    await program.stop();
    throw e;
  }
}
