// The library's cloud sources in a real browser against the real program and the fake services:
// the sign-in prompt, paging with Load More, the filters' query keys, deleting a record (refused,
// then done), a failing page, teams, followed drivers, and ids sent as numbers.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  invokeFromTest,
  screenshot,
  startBrowser,
  startFakeServices,
  startProgram,
  useFakeServices,
  until,
  accessToken,
  testUser as user,
} from "./harness.mjs";

const TELEMETRY_PAGE =
  /^\/telemetry\/(ownPage|favorite\/page|part\/favorite\/page|teamOpenPage|openPage)$/;

describe("library, cloud sources", () => {
  let fake;
  let program;
  let browser;
  let page;

  const requests = async (path) =>
    (await fake.log()).filter((r) => r.service === "api" && (path ? r.path === path : true));
  const queryOf = (r) => r.query.map(([k, v]) => [k, decodeURIComponent(v)]);
  const pane = () => page.getByTestId("cloud-pane");
  const sources = () => page.getByTestId("sources-panel");
  const items = () => pane().getByTestId("telemetry-item");

  before(async () => {
    fake = await startFakeServices();
    await fake.reset();
    program = await startProgram();
    await useFakeServices(program);
    browser = await startBrowser([program.origin]);
    page = await browser.context.newPage();
    page.on("pageerror", (e) => console.log(`[page error] ${e.message}`));
    await page.goto(program.launchUrl);
    await page.getByTestId("library-view").waitFor({ timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
    await fake?.stop();
  });

  it("asks a signed-out driver to sign in and sends no list request", async () => {
    await pane().getByText("Sign in to view cloud telemetry").waitFor();
    await pane().getByRole("button", { name: "Sign In" }).waitFor();
    await sources()
      .getByRole("button", { name: /^Teams/ })
      .click();
    await sources().getByText("No teams").waitFor();
    await screenshot(page, "library-cloud-signed-out");
    await sources()
      .getByRole("button", { name: /^Teams/ })
      .click();
    const sent = (await requests()).filter(
      (r) => TELEMETRY_PAGE.test(r.path) || r.path === "/teamManage/relatedTeams",
    );
    assert.deepEqual(sent, []);
  });

  it("lists own records page by page with Load More", async () => {
    const saved = await invokeFromTest(program, "save_session", {
      accessToken: accessToken(3600),
      refreshToken: "stored-refresh",
      user,
    });
    assert.deepEqual(saved, { ok: null });
    await fake.reset();
    await page.reload();
    // The stored session is read and refreshed first; the machine may be busy.
    await items().nth(9).waitFor({ timeout: 60000 });
    // The stored session's refresh at start replaces the session once more, which reloads the
    // list: page on only once no new first page has been asked for a while.
    let seen = -1;
    await until(
      "the list to settle",
      async () => {
        const now = (await requests("/telemetry/ownPage")).length;
        const quiet = now === seen && (await items().count()) === 10;
        seen = now;
        if (!quiet) await new Promise((r) => setTimeout(r, 2000));
        return quiet;
      },
      60000,
    );
    assert.equal(await items().count(), 10);
    assert.equal(await pane().getByTestId("list-count").textContent(), "10 / 10 items");
    const more = pane().getByRole("button", { name: "Load More" });
    // The stored session's refresh at start may replace the list under a first click; a click
    // that went to the replaced list is simply made again.
    const loadUntil = (n) =>
      until(
        `${n} items`,
        async () => {
          if ((await items().count()) >= n) return true;
          if (await more.isVisible()) await more.click().catch(() => {});
          await new Promise((r) => setTimeout(r, 1500));
          return (await items().count()) >= n;
        },
        60000,
      );
    await loadUntil(20);
    await loadUntil(23);
    assert.equal(await more.count(), 0);
    assert.equal(await pane().getByTestId("list-count").textContent(), "23 / 23 items");
    const pages = (await requests("/telemetry/ownPage")).map((r) => queryOf(r));
    assert.deepEqual(pages.slice(-3), [
      [
        ["pageNum", "1"],
        ["pageSize", "10"],
      ],
      [
        ["pageNum", "2"],
        ["pageSize", "10"],
      ],
      [
        ["pageNum", "3"],
        ["pageSize", "10"],
      ],
    ]);
    // The service's texts are shown as text.
    await pane().getByText("<img src=x onerror=alert(1)>.ibt").waitFor();
    assert.equal(await pane().locator("img").count(), 0);
    await screenshot(page, "library-cloud-list");
  });

  it("shows a record's laps with their upload state", async () => {
    const item = items().filter({ hasText: "5 laps" }).first();
    await item.getByRole("button", { expanded: false }).click();
    const table = item.getByTestId("lap-table");
    await table.waitFor();
    assert.equal(await table.getByTestId("lap-row").count(), 5);
    assert.match(await table.textContent(), /Uploaded/);
    await screenshot(page, "library-cloud-laps");
    await item.getByRole("button", { expanded: true }).click();
  });

  it("sends exactly the chosen filters: track, season year and start time", async () => {
    const bar = pane().getByTestId("filter-bar");
    await bar.getByRole("button", { name: "Track" }).click();
    const field = page.getByRole("textbox", { name: "Type to filter" });
    await field.fill("red bull");
    // The picker's list sits 4 px inside its border (its own padding, not the pop-over's default).
    const pickerPadding = await field.evaluate(
      (el) => getComputedStyle(el.closest("[data-radix-popper-content-wrapper] > *")).padding,
    );
    assert.equal(pickerPadding, "4px");
    await screenshot(page, "library-cloud-filter-track-open");
    await field.press("Enter");
    await until("the track filter", async () =>
      (await bar.getByRole("button", { name: "Track" }).textContent()).includes("Red Bull Ring"),
    );
    await bar.getByRole("button", { name: "Season year" }).click();
    await page.getByRole("menuitem", { name: "2023" }).click();
    await bar.getByRole("button", { name: "Start time" }).click();
    const popover = page.getByTestId("datetime-popover");
    await popover.waitFor();
    assert.equal(await popover.evaluate((el) => getComputedStyle(el).padding), "12px");
    await popover.getByRole("button", { name: "Previous month" }).click();
    await popover.getByRole("button", { name: "15", exact: true }).click();
    await popover.getByRole("button", { name: "Hour" }).click();
    await page.getByRole("menuitem", { name: "10", exact: true }).click();
    await popover.getByRole("button", { name: "Hour" }).waitFor();
    await screenshot(page, "library-cloud-filter-time-open");
    await popover.getByRole("button", { name: "OK" }).click();
    await until("the filtered request", async () =>
      (await requests("/telemetry/ownPage")).some((r) =>
        r.query.some(([k]) => k === "splitAtStart"),
      ),
    );
    await pane()
      .getByText(/No telemetry data|items/)
      .first()
      .waitFor();
    const last = (await requests("/telemetry/ownPage")).at(-1);
    const q = queryOf(last);
    assert.deepEqual(
      q.map(([k]) => k),
      ["trackId", "splitAtStart", "seasonYear", "pageNum", "pageSize"],
    );
    assert.equal(q[0][1], "403");
    assert.match(q[1][1], /^\d{4}-\d\d-15T10:\d\d:00[+-]\d\d:\d\d$/);
    assert.equal(q[2][1], "2023");
    await screenshot(page, "library-cloud-filtered");

    // Back to no filters.
    await bar.getByRole("button", { name: "Start time" }).click();
    await page.getByTestId("datetime-popover").getByRole("button", { name: "Clear" }).click();
    await bar.getByRole("button", { name: "Season year" }).click();
    await page.getByRole("menuitem", { name: "All" }).click();
    await bar.getByRole("button", { name: "Track" }).click();
    await page.getByRole("button", { name: "All", exact: true }).click();
    await items().nth(9).waitFor();
    const plain = queryOf((await requests("/telemetry/ownPage")).at(-1));
    assert.deepEqual(
      plain.map(([k]) => k),
      ["pageNum", "pageSize"],
    );
  });

  it("keeps a record whose deletion is refused, then deletes it", async () => {
    await fake.switches({ telemetryDeleteRefused: "该遥测不可删除" });
    const first = items().first();
    const name = await first.locator("span.truncate").first().textContent();
    await first.getByRole("button", { name: "Delete telemetry" }).click();
    const dialog = page.getByTestId("delete-dialog");
    await dialog.getByText(`Delete "${name}"? This action cannot be undone.`).waitFor();
    await screenshot(page, "library-cloud-delete-dialog");
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await dialog.getByText("Delete failed, please try again.").waitFor();
    await screenshot(page, "library-cloud-delete-refused");
    assert.equal(await items().count(), 10);

    await fake.switches({ telemetryDeleteRefused: null });
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await items().count(), 9);
    assert.equal(await pane().getByText(name, { exact: true }).count(), 0);
    const deletes = (await requests()).filter((r) => r.method === "DELETE");
    assert.equal(deletes.length, 2);
    assert.match(deletes[1].path, /^\/telemetry\/\d+$/);
  });

  it("shows a failing page's text with Refresh, and recovers", async () => {
    await fake.switches({ telemetryPageFails: "服务繁忙" });
    await pane().getByRole("button", { name: "Refresh" }).first().click();
    const empty = pane().getByTestId("list-empty");
    await empty.waitFor();
    assert.ok((await empty.locator(".text-destructive").textContent()).length > 0);
    await screenshot(page, "library-cloud-error");
    await fake.switches({ telemetryPageFails: null });
    await empty.getByRole("button", { name: "Refresh" }).click();
    await items().nth(9).waitFor();
  });

  it("lists a team's records and a followed driver's without filters", async () => {
    await sources()
      .getByRole("button", { name: /^Teams/ })
      .click();
    const teams = page.getByTestId("teams-group");
    await teams.getByText("Apex Endurance").waitFor();
    assert.equal(await teams.getByRole("img", { name: "Leader" }).count(), 1);
    await teams.getByText("Apex Endurance").click();
    assert.equal(await page.getByTestId("list-title").textContent(), "Apex Endurance");
    await items().nth(4).waitFor();
    assert.equal(await items().count(), 5);
    assert.equal(await pane().getByRole("button", { name: "Delete telemetry" }).count(), 0);
    const team = (await requests("/telemetry/teamOpenPage")).at(-1);
    assert.deepEqual(queryOf(team)[0], ["teamId", "7"]);
    await screenshot(page, "library-cloud-team");

    await sources()
      .getByRole("button", { name: /^Following Drivers/ })
      .click();
    const drivers = page.getByTestId("drivers-group");
    await drivers.getByText("Alex Fast").click();
    assert.equal(await page.getByTestId("list-title").textContent(), "Alex Fast");
    await items().nth(9).waitFor();
    assert.equal(await pane().getByTestId("filter-bar").count(), 0);
    await pane().getByRole("button", { name: "Load More" }).click();
    await items().nth(11).waitFor();
    const driverPages = (await requests("/telemetry/openPage")).map((r) => queryOf(r));
    assert.deepEqual(driverPages.at(-1), [
      ["userId", "d-1"],
      ["pageNum", "2"],
      ["pageSize", "10"],
    ]);
    await screenshot(page, "library-cloud-driver");
  });

  it("keeps the header to two rows at 1000 px, and the sources' names whole", async () => {
    // With its count badge shown, "Following Drivers" fits the default panel width.
    for (const name of await sources().getByTestId("group-name").all())
      assert.ok(
        await name.evaluate((el) => el.scrollWidth <= el.clientWidth && el.offsetHeight > 0),
        `cut: ${await name.textContent()}`,
      );
    await page.setViewportSize({ width: 1000, height: 800 });
    await sources().getByRole("button", { name: "My Telemetry" }).click();
    await items().first().waitFor();
    // Rows of the header: the distinct tops of its buttons and fields; Refresh shares its row.
    const layout = await pane()
      .getByTestId("list-header")
      .evaluate((el) => {
        const tops = [...el.querySelectorAll("button, input")].map((b) =>
          Math.round(b.getBoundingClientRect().top),
        );
        const refresh = [...el.querySelectorAll("button")].find((b) => b.textContent === "Refresh");
        const refreshTop = Math.round(refresh.getBoundingClientRect().top);
        // Controls of one row differ in height by a few pixels at most.
        const sorted = [...tops].sort((a, b) => a - b);
        const rows = sorted.filter((t, i) => i === 0 || t - sorted[i - 1] > 12).length;
        return {
          rows,
          withRefresh: tops.filter((t) => Math.abs(t - refreshTop) < 12).length,
        };
      });
    assert.ok(layout.rows <= 2, JSON.stringify(layout));
    assert.ok(layout.withRefresh > 1, JSON.stringify(layout));
    await screenshot(page, "library-cloud-1000px");
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it("takes ids sent as numbers", async () => {
    await fake.switches({ telemetryIdsAsNumbers: true });
    await sources().getByRole("button", { name: "Favorites", exact: true }).click();
    await items().nth(3).waitFor();
    assert.equal(await items().count(), 4);
    await items().first().getByRole("button", { expanded: false }).click();
    await items().first().getByTestId("lap-table").waitFor();
    await fake.switches({ telemetryIdsAsNumbers: null });
  });
});
