// The interface's fonts ship with the program: the first screen never waits for another host,
// and Chinese texts are drawn with the bundled Noto Sans SC where the system has no Chinese font
// (as on this test machine), in light and dark.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { screenshot, startBrowser, startProgram } from "./harness.mjs";

describe("the interface's fonts", () => {
  let program;
  let browser;

  before(async () => {
    program = await startProgram();
    browser = await startBrowser([program.origin]);
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  it("draws the first screen while every other host hangs, and asks none of them", async () => {
    // Every request off the program's origin is held unanswered, as a host that takes the
    // connection and never replies.
    const held = [];
    const page = await browser.context.newPage();
    await page.route(
      (url) => url.origin !== program.origin,
      (route) => held.push(route.request().url()),
    );
    await page.goto(program.launchUrl, { waitUntil: "commit" });
    // Loose: the screen shows in about a second; a page that waits for a hanging host never does.
    await page.getByTestId("app-shell").waitFor({ timeout: 20000 });
    await page.getByTestId("sources-panel").waitFor({ timeout: 20000 });
    const links = await page.evaluate(() =>
      [...document.querySelectorAll("link[href], script[src]")].map((e) => e.href || e.src),
    );
    for (const link of links) assert.equal(new URL(link).origin, program.origin, link);
    assert.deepEqual(held, [], "requests off the program's origin");
    await page.close();
  });

  it("draws Chinese and Latin text with the bundled fonts, in the weights the interface uses", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      window.__GL_TEST__ = true;
    });
    await page.goto(program.launchUrl);
    await page.getByTestId("sources-panel").waitFor();

    // The faces the page's own font stack draws a Chinese and a Latin sample with, per weight.
    const fonts = await page.evaluate(async () => {
      const stack = getComputedStyle(document.body).fontFamily;
      const chinese = "本地遥测数据";
      const latin = "Local 1:23.456";
      const faces = [];
      for (const weight of [400, 500, 600])
        for (const sample of [chinese, latin]) {
          const used = await document.fonts.load(`${weight} 16px ${stack}`, sample);
          faces.push({
            weight,
            sample,
            faces: used.map((f) => `${f.family} ${f.status}`),
          });
        }
      // Monospaced texts (error details, paths) draw Chinese with the bundled face too.
      const probe = document.createElement("code");
      probe.className = "font-mono";
      document.body.append(probe);
      const monoStack = getComputedStyle(probe).fontFamily;
      probe.remove();
      const mono = (await document.fonts.load(`400 13px ${monoStack}`, chinese)).map(
        (f) => `${f.family} ${f.status}`,
      );
      await document.fonts.ready;
      // Without the bundled face the glyphs fall back to the system's (boxes on this machine):
      // the same text then measures otherwise.
      const canvas = document.createElement("canvas").getContext("2d");
      const width = (family) => {
        canvas.font = `16px ${family}`;
        return canvas.measureText(chinese).width;
      };
      const files = performance
        .getEntriesByType("resource")
        .map((e) => e.name)
        .filter((n) => /\.woff2$/.test(n));
      return {
        stack,
        faces,
        monoStack,
        mono,
        bundledWidth: width(stack),
        fallbackWidth: width("gridlune-no-such-font"),
        files,
      };
    });
    for (const { weight, sample, faces } of fonts.faces) {
      assert.ok(faces.length > 0, `a bundled face draws "${sample}" at ${weight} (${fonts.stack})`);
      for (const face of faces) assert.match(face, / loaded$/);
    }
    assert.ok(
      fonts.mono.length > 0,
      `a bundled face draws monospaced Chinese (${fonts.monoStack})`,
    );
    for (const face of fonts.mono) assert.match(face, / loaded$/);
    assert.notEqual(fonts.bundledWidth, fonts.fallbackWidth);
    assert.ok(
      fonts.files.some((f) => f.includes("noto-sans-sc")),
      `the Chinese slices came: ${fonts.files}`,
    );
    for (const f of fonts.files) assert.equal(new URL(f).origin, program.origin, f);

    await page.evaluate(() => window.__gridluneI18n.changeLanguage("zh"));
    await page.getByTestId("sources-panel").getByText("本地").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "fonts-zh-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.evaluate(() => localStorage.setItem("gridlune.theme", '{"mode":"dark"}'));
    await page.reload();
    await page.getByTestId("sources-panel").waitFor();
    await page.evaluate(() => window.__gridluneI18n.changeLanguage("zh"));
    await page.getByTestId("sources-panel").getByText("本地").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "fonts-zh-dark");
    await page.close();
  });
});
