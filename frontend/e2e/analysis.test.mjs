// The analyzer and the analysis page in a real browser against the real program: laps of a
// synthetic recording (several laps with GPS, pedals, accelerations, tyre temperatures and
// sector starts), the fake hub for cloud laps and the track catalogue.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  addLocalLap,
  analyzerLapOf,
  invokeInPage,
  invokeUntilAnswered,
  repoRoot,
  screenshot,
  startBrowser,
  startProgram,
  until,
} from "./harness.mjs";
import { FRAME_TRACE_CATEGORIES, hoverFrames, spread } from "./traceFrames.mjs";

const buildDir = process.env.GL_BUILD_DIR ?? join(repoRoot, "build", "release");
const fixtureTool =
  process.env.GL_FIXTURE_LAPS ?? join(buildDir, "tests", "support_lib", "gridlune-fixture-laps");
const fakeServices =
  process.env.GL_FAKE_SERVICES ??
  join(buildDir, "tools", "fake-services", "gridlune-fake-services");

// The hub runs where test builds allow the interface to go: localhost:8787. Another test may
// still hold the ports for a moment, so a refused start is tried again.
async function startFake() {
  for (let attempt = 0; ; attempt++) {
    try {
      return await startFakeOnce();
    } catch (e) {
      if (attempt >= 10) throw e;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

function startFakeOnce() {
  const child = spawn(
    fakeServices,
    ["--api-port", "8080", "--hub-port", "8787", "--idle-exit", "300"],
    {
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  return new Promise((done, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("fake services did not start")), 10000);
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("hub-port")) {
        clearTimeout(timer);
        done(child);
      }
    });
    child.on("exit", (code) => fail(new Error(`fake services exited with ${code}`)));
  });
}

async function hub(path, init) {
  const r = await fetch(`http://127.0.0.1:8787${path}`, init);
  return r.json();
}

// The track-assets service and the image host of the interface are the production hosts; the
// test sends the interface's requests for them to the fake instead, through the program.
async function pointTrackAssetsAtFake(page) {
  await page.route("**/__gl/http", async (route) => {
    const headers = route.request().headers();
    const descriptor = JSON.parse(headers["x-gl-fetch"]);
    descriptor.url = descriptor.url
      .replace("https://track-assets.gridlune.com", "http://localhost:8787")
      .replace("https://images-static.iracing.com", "http://localhost:8787");
    await route.continue({ headers: { ...headers, "x-gl-fetch": JSON.stringify(descriptor) } });
  });
}

async function addLap(page, file, lap) {
  assert.equal(await addLocalLap(page, file, lap), "ok");
}

describe("analysis page", () => {
  let program;
  let browser;
  let page;
  let fake;
  let work;
  let file;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-laps-"));
    const made = spawnSync(fixtureTool, [join(work, "laps.ibt"), "3", "60"], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    fake = await startFake();
    program = await startProgram();
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning")
        console.log(`[page ${m.type()}] ${m.text()}`);
    });
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await pointTrackAssetsAtFake(page);
    await page.goto(program.launchUrl);
    await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
      timeout: 15000,
    });
    const reply = await invokeUntilAnswered(page, "analyze_file", { path: join(work, "laps.ibt") });
    file = reply.ok;
    assert.ok(file, JSON.stringify(reply));
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    fake?.kill("SIGTERM");
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("prepares two local laps and draws charts, sectors, G-force and the map", async () => {
    const full = file.laps.filter((l) => !l.flags.includes("OUT_LAP") && l.durationSeconds > 30);
    assert.ok(full.length >= 2, JSON.stringify(file.laps));
    await addLap(page, file, full[0]);
    await addLap(page, file, full[1]);
    await page.getByTestId("analyzer-entry").click();
    const tray = page.getByTestId("analyzer-tray");
    await tray.waitFor();
    assert.equal(await tray.getByTestId("analyzer-lap").count(), 2);
    // Recolour the second lap.
    await tray.getByTestId("lap-color").nth(1).click();
    await page.getByRole("button", { name: "#9C27B0" }).click();
    await screenshot(page, "analysis-tray");
    const started = Date.now();
    await tray.getByTestId("start-analyze").click();
    try {
      await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    } catch (e) {
      await screenshot(page, "analysis-start-failed");
      throw e;
    }
    await page.locator("[data-chart] canvas").first().waitFor({ timeout: 60000 });
    const firstCharts = Date.now() - started;
    await page.getByTestId("sector-times").waitFor();
    await page.getByTestId("gforce").waitFor();
    await page.getByTestId("track-map").waitFor();
    await page.waitForTimeout(500);
    await screenshot(page, "analysis-page");
    console.log(`start to first charts: ${firstCharts} ms`);
  });

  it("shows hover markers in every chart and on the map", async () => {
    const chart = page.locator("[data-chart]").nth(2);
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5);
    await page.waitForTimeout(100);
    // Every chart marks both laps where the pointer is: the markers' places kept on each chart's
    // overlay canvas, and there a white dot drawn at each of them.
    const charts = await page.evaluate(() =>
      [...document.querySelectorAll("[data-chart]")].map((plot) => {
        const canvas = plot.querySelector("[data-testid=chart-overlay]");
        const places = (canvas?.dataset.markers ?? "")
          .split(" ")
          .map((p) => p.split(",").map(Number));
        const ratio = canvas ? canvas.width / canvas.clientWidth : 1;
        const ctx = canvas?.getContext("2d");
        const centres = places.map(([x, y]) =>
          ctx && Number.isFinite(x) && Number.isFinite(y)
            ? [...ctx.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data]
            : null,
        );
        return { title: plot.dataset.chart, height: plot.clientHeight, places, centres };
      }),
    );
    assert.ok(charts.length > 3, JSON.stringify(charts));
    const pointerX = box.width * 0.45;
    for (const c of charts) {
      const why = JSON.stringify(c);
      assert.equal(c.places.length, 2, why);
      for (const [x, y] of c.places) {
        // The plot box has a 1 px border; the overlay lies inside it.
        assert.ok(Math.abs(x - (pointerX - 1)) <= 1.5, why);
        assert.ok(y >= 0 && y <= c.height, why);
      }
      for (const px of c.centres) assert.ok(px && px[0] > 230 && px[1] > 230 && px[3] > 200, why);
    }
    // Every chart's tooltip, drawn on the same canvas: the lap position, then a row per lap with
    // its label and value, in a box 8 px from the top and 12 px right of the cursor line.
    const tips = await page.evaluate(() =>
      [...document.querySelectorAll("[data-testid=chart-overlay]")].map((c) => {
        const [left, top, width, height] = (c.dataset.tooltipBox ?? "").split(",").map(Number);
        const ratio = c.width / c.clientWidth;
        // Inside the box, below its last row: the box's own background.
        const inside = c
          .getContext("2d")
          .getImageData(
            Math.round((left + 3) * ratio),
            Math.round((top + height - 3) * ratio),
            1,
            1,
          ).data;
        return { text: c.dataset.tooltip, left, top, width, height, alpha: inside[3] };
      }),
    );
    for (const tip of tips) {
      const why = JSON.stringify(tips);
      const rows = tip.text.split("\n");
      assert.match(rows[0], /^\d+\.\d\d %( · [\d,]+ m)?$/, why);
      assert.equal(rows[0], tips[0].text.split("\n")[0], why);
      assert.equal(rows.length, 3, why);
      for (const row of rows.slice(1)) assert.match(row, /^Lap \d+ (-?\d+\.\d\d|–)$/, why);
      assert.ok(Math.abs(tip.left - (pointerX - 1 + 12)) <= 1.5, why);
      assert.equal(tip.top, 8, why);
      // A row per lap, in one column or two where the plot is short.
      assert.ok(tip.width > 60 && [26 + 20, 26 + 2 * 20].includes(tip.height), why);
      assert.ok(tip.alpha > 200, why);
    }
    // The map shows a dot per lap, each on its own lap's path.
    const dots = await page.evaluate(() => {
      const group = document.querySelector("[data-testid=map-hover-dots]");
      return {
        shown: group !== null && getComputedStyle(group).display !== "none",
        dots: [...(group?.querySelectorAll("circle") ?? [])].map((c) => {
          const lap = c.dataset.lap;
          const path = document.querySelector(`polyline[data-lap="${lap}"]`);
          const points = (path?.getAttribute("points") ?? "")
            .split(" ")
            .map((p) => p.split(",").map(Number));
          const cx = Number(c.getAttribute("cx"));
          const cy = Number(c.getAttribute("cy"));
          return {
            shown: getComputedStyle(c).display !== "none",
            onPath: points.some(([x, y]) => Math.abs(x - cx) < 0.01 && Math.abs(y - cy) < 0.01),
          };
        }),
      };
    });
    assert.ok(dots.shown, JSON.stringify(dots));
    assert.equal(dots.dots.length, 2, JSON.stringify(dots));
    assert.ok(
      dots.dots.every((d) => d.shown && d.onPath),
      JSON.stringify(dots),
    );
    await screenshot(page, "analysis-hover");
    // Leaving the chart clears every marker and the map's dots.
    await page.mouse.move(box.x + box.width * 0.45, box.y - 40);
    await page.waitForTimeout(100);
    const cleared = await page.evaluate(() => ({
      markers: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
        (c) => c.dataset.markers + (c.dataset.tooltip ?? ""),
      ),
      dots: getComputedStyle(document.querySelector("[data-testid=map-hover-dots]")).display,
    }));
    assert.ok(
      cleared.markers.every((m) => m === ""),
      JSON.stringify(cleared),
    );
    assert.equal(cleared.dots, "none");
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5);
    await page.waitForTimeout(100);
  });

  it("marks the point under the pointer on the map and shows its position in every chart", async () => {
    // A screen point on the first lap's path, a third of the way round.
    const target = await page.evaluate(() => {
      const path = document.querySelector("[data-testid=track-map] polyline[data-lap]");
      const points = path.getAttribute("points").split(" ");
      const [x, y] = points[Math.floor(points.length / 3)].split(",").map(Number);
      const p = new DOMPoint(x, y).matrixTransform(path.getScreenCTM());
      return { x: p.x, y: p.y };
    });
    await page.mouse.move(target.x, target.y);
    await page.waitForTimeout(150);
    const seen = await page.evaluate(() => {
      const point = document.querySelector("[data-testid=map-hover-point]");
      const ring = point.querySelector("circle");
      const cx = Number(ring.getAttribute("cx"));
      const cy = Number(ring.getAttribute("cy"));
      const paths = [...document.querySelectorAll("[data-testid=track-map] polyline[data-lap]")];
      return {
        shown: getComputedStyle(point).display !== "none",
        onPath: paths.some((p) =>
          p
            .getAttribute("points")
            .split(" ")
            .some((q) => {
              const [x, y] = q.split(",").map(Number);
              return Math.abs(x - cx) < 0.01 && Math.abs(y - cy) < 0.01;
            }),
        ),
        tips: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
          (c) => c.dataset.tooltip,
        ),
        markers: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
          (c) => c.dataset.markers,
        ),
      };
    });
    const why = JSON.stringify(seen);
    assert.ok(seen.shown && seen.onPath, why);
    // Every chart shows the map's position, the same in each, with both laps' markers.
    const positions = seen.tips.map((t) => t.split("\n")[0]);
    assert.ok(positions[0].length > 0, why);
    assert.ok(
      positions.every((p) => p === positions[0]),
      why,
    );
    assert.ok(
      seen.markers.every((m) => m.split(" ").length === 2),
      why,
    );
    await screenshot(page, "analysis-map-hover");
    // Leaving the map hides its point and every chart's hover.
    await page.mouse.move(2, 2);
    await page.waitForTimeout(150);
    const left = await page.evaluate(() => ({
      point: getComputedStyle(document.querySelector("[data-testid=map-hover-point]")).display,
      tips: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
        (c) => (c.dataset.tooltip ?? "") + c.dataset.markers,
      ),
    }));
    assert.equal(left.point, "none", JSON.stringify(left));
    assert.ok(
      left.tips.every((t) => t === ""),
      JSON.stringify(left),
    );
  });

  it("zooms all charts alike with one wheel step and focuses a sector by click", async () => {
    const chart = page.locator("[data-chart]").nth(1);
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(400);
    await screenshot(page, "analysis-zoomed");
    // The pointer stays over the chart: every chart marks the laps at its position in the new
    // window, and the pointed chart shows its tooltip.
    const afterZoom = await page.evaluate(() => ({
      markers: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
        (c) => c.dataset.markers,
      ),
      tooltips: [...document.querySelectorAll("[data-testid=chart-overlay]")].map(
        (c) => c.dataset.tooltip,
      ),
    }));
    assert.ok(
      afterZoom.markers.every((m) => m.split(" ").length === 2),
      JSON.stringify(afterZoom),
    );
    assert.ok(afterZoom.tooltips[1].length > 0, JSON.stringify(afterZoom));
    const saved = await page.evaluate(
      () =>
        new Promise((r) =>
          setTimeout(() => r(localStorage.getItem("gridlune.analysisPrefs")), 400),
        ),
    );
    const range = JSON.parse(saved).xRange;
    assert.ok(range[1] - range[0] < 90 && range[1] - range[0] > 80, saved);
    await page.getByTestId("sector-bar").getByRole("button", { name: "S2" }).click();
    await page.waitForTimeout(500);
    await screenshot(page, "analysis-sector-focus");
    assert.equal(
      await page
        .getByTestId("sector-bar")
        .getByRole("button", { name: "S2" })
        .getAttribute("aria-pressed"),
      "true",
    );
  });

  it("shows the tyre view", async () => {
    await page.getByRole("tab", { name: "Tyres" }).click();
    await page.locator("[data-chart] canvas").first().waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, "analysis-tyres");
    assert.equal(await page.locator("[data-chart]").count(), 8);
    await page.getByRole("tab", { name: "Drive" }).click();
  });

  it("shows the track info card without pictures that cannot be loaded", async () => {
    // Here the image host is out of reach: the card keeps its description and leaves out the
    // pictures instead of showing broken images.
    await page.getByRole("button", { name: "View track info" }).hover();
    await page.locator(".track-description").waitFor();
    const broken = () =>
      page.evaluate(() =>
        [...document.querySelector(".track-description").parentElement.querySelectorAll("img")]
          .filter((img) => !(img.complete && img.naturalWidth > 0))
          .map((img) => img.src),
      );
    await until(
      "the unloadable pictures to go",
      async () => (await broken()).length === 0,
      5000,
    ).catch(() => {});
    await screenshot(page, "analysis-track-info");
    assert.deepEqual(await broken(), []);
    const card = await page.evaluate(() => {
      const description = document.querySelector(".track-description");
      return {
        text: description.textContent,
        link: getComputedStyle(description.querySelector("a")).textDecorationLine,
        padding: getComputedStyle(description.parentElement).padding,
        button: (({ width, height }) => [width, height])(
          document.querySelector("button[aria-label='View track info']").getBoundingClientRect(),
        ),
      };
    });
    assert.match(card.text, /A fast, hilly circuit in Styria\./, JSON.stringify(card));
    assert.equal(card.link, "underline", JSON.stringify(card));
    // The card's header reaches its edges, and the button that opens it is 28 px square.
    assert.equal(card.padding, "0px", JSON.stringify(card));
    assert.deepEqual(card.button, [28, 28], JSON.stringify(card));
    await page.mouse.move(0, 0);
  });

  it("keeps the preferences over a reload", async () => {
    await page.getByTestId("channels-menu").click();
    // The menu's rows sit 4 px inside its border.
    const menuPadding = await page.evaluate(
      () =>
        getComputedStyle(
          document.querySelector("[role=menuitemcheckbox]").closest("ul").parentElement,
        ).padding,
    );
    assert.equal(menuPadding, "4px");
    await page.getByRole("switch", { name: "Gear" }).click();
    await page.keyboard.press("Escape");
    const before = await page.evaluate(() => localStorage.getItem("gridlune.analysisPrefs"));
    assert.ok(JSON.parse(before).hiddenChannels.includes("Gear"));
    await page.reload();
    const after = await page.evaluate(() => localStorage.getItem("gridlune.analysisPrefs"));
    assert.deepEqual(JSON.parse(after).hiddenChannels, JSON.parse(before).hiddenChannels);
  });

  it("downloads a cloud lap with progress after one refresh on a JSON 401", async () => {
    // A lap on the hub, as an uploaded part would be.
    const cut = await invokeUntilAnswered(page, "split_local_lap", {
      path: join(work, "laps.ibt"),
      lapNumber: file.laps[1].lapNumber,
    });
    const { bytes, md5 } = cut.ok;
    await hub(`/__fake/file?name=${md5}.ibt`, { method: "POST", body: Buffer.from(bytes) });
    await hub("/__fake/reset", { method: "POST" });
    await hub(`/__fake/file?name=${md5}.ibt`, { method: "POST", body: Buffer.from(bytes) });
    await hub("/__fake/scenario", {
      method: "POST",
      body: JSON.stringify({
        path: "/file/ibt",
        method: "GET",
        times: 1,
        status: 200,
        json: { success: false, code: 401, message: "token expired" },
      }),
    });
    // Signed in, with the fake services as the servers.
    await openSignedIn(page, program.origin);
    await useCloudLap(page, file, file.laps[1], md5);
    await page.getByTestId("analyzer-entry").click();
    await page.getByTestId("start-analyze").click();
    await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    await page.locator("[data-chart] canvas").first().waitFor({ timeout: 60000 });
    const progress = await page.evaluate(
      () => window.__gridluneAnalyzer.prepareStore.state.progress,
    );
    const entry = Object.values(progress)[0];
    assert.equal(entry.loadedBytes, bytes.length);
    assert.equal(entry.totalBytes, bytes.length);
    const log = await hub("/__fake/log");
    const downloads = log.filter((r) => r.path === "/file/ibt" && r.method === "GET");
    assert.equal(downloads.length, 2, JSON.stringify(downloads));
    await screenshot(page, "analysis-cloud-lap");
  });

  it("shows a slow cloud download's progress in the tray while the bytes arrive", async () => {
    const lap = file.laps[2];
    const cut = await invokeUntilAnswered(page, "split_local_lap", {
      path: join(work, "laps.ibt"),
      lapNumber: lap.lapNumber,
    });
    const { bytes, md5 } = cut.ok;
    // About three seconds: ten pieces, a third of a second apart.
    await hub(`/__fake/file?name=${md5}.ibt&pieces=10&pauseMs=330`, {
      method: "POST",
      body: Buffer.from(bytes),
    });
    // Signed in, with the fake services as the servers.
    await openSignedIn(page, program.origin);
    await useCloudLap(page, file, lap, md5);
    await page.getByTestId("analyzer-entry").click();
    // Every text the lap's download status shows, in order.
    await page.evaluate(() => {
      window.__downloadTexts = [];
      const note = () => {
        const text = document.querySelector("[data-testid=lap-download]")?.textContent;
        if (text && window.__downloadTexts.at(-1) !== text) window.__downloadTexts.push(text);
      };
      new MutationObserver(note).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByTestId("start-analyze").click();
    // Part of the lap has arrived, not yet all of it.
    await page.waitForFunction(
      () =>
        /^([1-9]|[1-9][0-9])%$/.test(
          document.querySelector("[data-testid=lap-download]")?.textContent ?? "",
        ),
      null,
      { timeout: 20000 },
    );
    await screenshot(page, "analyzer-cloud-download-progress");
    await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    await page.locator("[data-chart] canvas").first().waitFor({ timeout: 60000 });
    const texts = await page.evaluate(() => window.__downloadTexts);
    const percents = texts.filter((t) => /^\d+%$/.test(t)).map((t) => Number.parseInt(t, 10));
    // The share grows through several steps below 100 % (not "…" until the whole lap is in).
    assert.ok(percents.filter((p) => p > 0 && p < 100).length >= 3, JSON.stringify(texts));
    assert.deepEqual(
      percents,
      [...percents].sort((a, b) => a - b),
      JSON.stringify(texts),
    );
    const entry = Object.values(
      await page.evaluate(() => window.__gridluneAnalyzer.prepareStore.state.progress),
    )[0];
    assert.deepEqual(entry, { loadedBytes: bytes.length, totalBytes: bytes.length });
  });
});

// Puts one lap of the fixture into the analyzer as a cloud lap whose part is `md5` on the hub.
async function useCloudLap(page, file, lap, md5) {
  const record = {
    ...analyzerLapOf(file, lap),
    source: "server",
    fileKey: "t-1",
    partMd5: md5,
    displayName: "cloud lap",
    flags: [],
  };
  await page.evaluate((r) => window.__gridluneAnalyzer.replaceAnalyzerLaps(r), record);
}

// Signs the page in with the fake services as the servers and opens it again at `origin`.
async function openSignedIn(page, origin) {
  await invokeInPage(page, "set_config", {
    config: { bizServer: "http://localhost:8080", fsServer: "http://localhost:8787" },
  });
  await invokeInPage(page, "save_session", {
    accessToken: "at-e2e",
    refreshToken: "rt-e2e",
    user: { userId: "u-1", irId: 1, bindStatus: 1, memberType: 0, status: 1 },
  });
  await page.goto(origin + "/");
  await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
    timeout: 15000,
  });
}

// Moves the pointer across a chart 30 times as the browser's input, each after the frame of the
// one before, in a performance trace; gives the spread of the main-thread work of the frames
// the moves produced and the median of some of its parts.
async function traceHoverFrames(page, cdp, box) {
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on("Tracing.dataCollected", collect);
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: FRAME_TRACE_CATEGORIES },
  });
  const y = box.y + box.height / 2;
  for (let i = 1; i <= 30; i++) {
    await page.mouse.move(box.x + box.width * 0.3 + i * 4, y);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  await cdp.send("Tracing.end");
  await complete;
  cdp.off("Tracing.dataCollected", collect);
  const frames = hoverFrames(events);
  assert.ok(frames.length >= 25, `hover frames found in the trace: ${frames.length}`);
  const median = (part) => spread(frames.map((f) => f.parts[part])).median;
  return {
    count: frames.length,
    work: spread(frames.map((f) => f.work)),
    style: median("style"),
    layout: median("layout"),
    paint: median("paint") + median("pre-paint") + median("layerize") + median("commit"),
    script: median("script"),
  };
}

// Five two-minute laps: time from Start Analyze to the first drawn charts, the work of one hover
// update across every chart and the map, and the page's memory.
describe("analysis page with five two-minute laps (measurements)", () => {
  let program;
  let browser;
  let page;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "gl-e2e-bench-"));
    const made = spawnSync(fixtureTool, [join(work, "long.ibt"), "5", "120"], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    program = await startProgram();
    browser = await startBrowser([program.origin], { measuring: true });
    page = await browser.context.newPage();
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.waitForFunction(() => window.__gridluneAnalyzer !== undefined, null, {
      timeout: 15000,
    });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("measures", async () => {
    const reply = await invokeUntilAnswered(page, "analyze_file", { path: join(work, "long.ibt") });
    const file = reply.ok;
    const full = file.laps.filter((l) => !l.flags.includes("OUT_LAP") && l.durationSeconds > 100);
    assert.ok(full.length >= 5, JSON.stringify(file.laps.map((l) => l.durationSeconds)));
    for (const lap of full.slice(0, 5)) await addLap(page, file, lap);
    await page.getByTestId("analyzer-entry").click();
    const started = Date.now();
    await page.getByTestId("start-analyze").click();
    await page.getByTestId("analysis-page").waitFor({ timeout: 60000 });
    await page.locator("[data-chart] canvas").first().waitFor({ timeout: 60000 });
    const toCharts = Date.now() - started;
    // Lines are in the charts once a chart has them.
    await page
      .locator("[data-chart]:not([data-lines='0'])")
      .first()
      .waitFor({ state: "attached", timeout: 300000 });
    const toLines = Date.now() - started;
    // The page draws its charts as soon as the first of its loads is done; the lines, sector
    // times and map follow when the series and GPS paths have arrived.
    await page.getByTestId("track-map").waitFor({ timeout: 300000 });
    await page.waitForFunction(
      () =>
        /\d\.\d{3}/.test(
          document.querySelector("[data-testid=sector-times] tbody td:nth-child(2)")?.textContent ??
            "",
        ),
      null,
      { timeout: 300000 },
    );
    const toData = Date.now() - started;
    // The tyre view's series come last: the hover is measured once every load has arrived.
    await page.waitForFunction(
      (laps) => {
        const s = window.__gridluneAnalyzer.analysisData?.state;
        return (
          s !== undefined &&
          s.seriesMap.get("RRspeed")?.size === laps &&
          s.deltaMap.size === laps &&
          s.trackLaps.length === laps
        );
      },
      5,
      { timeout: 300000 },
    );
    const toAll = Date.now() - started;

    const chart = page.locator("[data-chart]").nth(3);
    const box = await chart.boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.waitForTimeout(200);
    // Per hover: the pointer handler itself, then the work of the frame that publishes the
    // position to every chart, the G-force plot and the map (measured from the frame's start
    // to a callback queued after the publication), then what React renders after it.
    const hoverMs = await page.evaluate(
      async ({ x, y }) => {
        const target = document.elementFromPoint(x, y);
        const totals = [];
        for (let i = 0; i < 30; i++) {
          const t0 = performance.now();
          target.dispatchEvent(
            new MouseEvent("mousemove", { clientX: x + i * 4, clientY: y, bubbles: true }),
          );
          const handler = performance.now() - t0;
          const frame = await new Promise((r) =>
            requestAnimationFrame((ts) => r(performance.now() - ts)),
          );
          const t1 = performance.now();
          await new Promise((r) => setTimeout(r, 0));
          totals.push(handler + frame + (performance.now() - t1));
        }
        totals.sort((a, b) => a - b);
        return { median: totals[15], p95: totals[28], worst: totals[29] };
      },
      { x: box.x + box.width * 0.3, y: box.y + box.height / 2 },
    );
    const cdp = await page.context().newCDPSession(page);
    // The same moves as the browser's own input, in a performance trace: each move's frame read
    // from the trace, from the move's dispatch to the frame's commit to the compositor (style,
    // layout, paint and layer updates included).
    const traced = await traceHoverFrames(page, cdp, box);
    await cdp.send("Performance.enable");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const heap = metrics.find((m) => m.name === "JSHeapUsedSize").value / 1048576;
    await screenshot(page, "analysis-five-laps");
    console.log(
      `five 2-minute laps: start to first charts ${toCharts} ms, to their first lines ${toLines} ms, to every line, sector time and path ${toData} ms, to all data (tyre view too) ${toAll} ms; hover update work median ${hoverMs.median.toFixed(1)} ms, p95 ${hoverMs.p95.toFixed(1)} ms, worst ${hoverMs.worst.toFixed(1)} ms; hover frames in the trace (${traced.count}): main-thread work median ${traced.work.median.toFixed(1)} ms, p95 ${traced.work.p95.toFixed(1)} ms, worst ${traced.work.worst.toFixed(1)} ms (style ${traced.style.toFixed(1)}, layout ${traced.layout.toFixed(1)}, paint ${traced.paint.toFixed(1)}, script ${traced.script.toFixed(1)} ms at the median); JS heap ${heap.toFixed(0)} MB`,
    );
  });
});
