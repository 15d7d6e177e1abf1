import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../i18n";

const apiRequest = vi.fn();
vi.mock("../../services/apiClient", async (orig) => ({
  ...(await orig<object>()),
  apiRequest: (...a: unknown[]) => apiRequest(...a),
}));
vi.mock("../../services/errorCodes", () => ({
  responseErrorMessage: (r: { errorMsg?: string }, fallback: string) => r?.errorMsg || fallback,
}));

const { matchOptions, seasonYearOptions, createFilterLists, trackOptions } =
  await import("./filterOptions");
const { monthCells, shiftMonth, parseDraft, draftFromValue, draftText, shortText } =
  await import("./dateTimeDraft");
const { pillsByFileName, fileNameOf } = await import("./uploadPills");
const { teamSummary, driverName, badgeLetter, loadTeams, loadFollowedDrivers } =
  await import("./people");
const { FilterPicker } = await import("./FilterPicker");
const { DeleteTelemetryDialog } = await import("./DeleteTelemetryDialog");
const { SourcesPanel } = await import("./SourcesPanel");
const { libraryStore } = await import("./libraryStore");
const { sessionStore } = await import("../../services/session");
const { localListItems } = await import("./listItems");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
function render(node: React.ReactNode): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
}
const text = () => document.body.textContent ?? "";
function button(name: string): HTMLButtonElement {
  const b = [...document.querySelectorAll("button")].find(
    (x) => x.getAttribute("aria-label") === name || x.textContent?.trim() === name,
  );
  expect(b, name).toBeTruthy();
  return b!;
}
// A group header's text is followed by the count badge.
function group(name: string): HTMLButtonElement {
  const b = [...document.querySelectorAll("button[aria-expanded]")].find((x) =>
    x.textContent?.startsWith(name),
  );
  expect(b, name).toBeTruthy();
  return b as HTMLButtonElement;
}
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

// The filter bars' lists, made afresh for each case.
let lists: ReturnType<typeof createFilterLists>;

beforeEach(() => {
  apiRequest.mockReset();
  lists = createFilterLists();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  sessionStore.setState((s) => ({ ...s, session: null }));
});

const TRACKS = trackOptions([
  { trackId: 39, trackName: "Autodromo Nazionale Monza", trackConfig: "Grand Prix" },
  { trackId: 93, trackName: "Autodromo Nazionale Monza", trackConfig: "Combined" },
  { trackId: 163, trackName: "Spa", trackConfig: "" },
  { trackId: 7, trackName: "GP Ring", trackConfig: "Monza-like" },
]);

describe("picker options", () => {
  it.each([
    ["", [39, 93, 163, 7]],
    ["  ", [39, 93, 163, 7]],
    ["monza gp", [7]],
    ["MONZA grand", [39]],
    ["gp monza", [7]],
    ["nazionale", [39, 93]],
    ["spa x", []],
  ])("%j matches %j", (field, want) => {
    expect(matchOptions(TRACKS, field).map((o) => o.value)).toEqual(want);
  });

  it("lists season years from this year down to 2016", () => {
    const years = seasonYearOptions(new Date(2026, 5, 1)).map((o) => o.value);
    expect(years[0]).toBe(2026);
    expect(years.at(-1)).toBe(2016);
    expect(years).toHaveLength(11);
  });

  it("fetches the track list once, and again after a failure", async () => {
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "down" });
    expect(await lists.loadTrackList()).toEqual([]);
    apiRequest.mockResolvedValueOnce({
      success: true,
      data: [{ trackId: "5", trackName: "A", trackConfig: null }, { trackName: "no id" }],
    });
    expect(await lists.loadTrackList()).toEqual([{ trackId: 5, trackName: "A", trackConfig: "" }]);
    await lists.loadTrackList();
    expect(apiRequest).toHaveBeenCalledTimes(2);
    expect(console.warn).toHaveBeenCalledWith("[library] 赛道列表加载失败:", "down");
  });
});

describe("date-time drafts", () => {
  it("lays months out Sunday first in whole weeks", () => {
    // 2024-02-01 was a Thursday; February 2024 has 29 days.
    const feb = monthCells(2024, 2);
    expect(feb.slice(0, 5)).toEqual([null, null, null, null, 1]);
    expect(feb.length % 7).toBe(0);
    expect(feb.filter((d) => d !== null)).toHaveLength(29);
    // 2023-01-01 was a Sunday.
    expect(monthCells(2023, 1)[0]).toBe(1);
  });

  it.each([
    [2024, 12, 1, [2025, 1]],
    [2024, 1, -1, [2023, 12]],
    [2024, 6, 0, [2024, 6]],
  ])("shifts %i-%i by %i", (y, m, d, want) => {
    expect(shiftMonth(y, m, d)).toEqual(want);
  });

  it("reads, writes and shortens values; a bad value starts from now", () => {
    expect(parseDraft("2024-01-05T09:30:00")).toEqual({
      year: 2024,
      month: 1,
      day: 5,
      hour: 9,
      minute: 30,
      second: 0,
    });
    expect(parseDraft("2024-02-30T00:00:00")).toBeNull();
    expect(draftText(parseDraft("2024-1-5T9:3:7")!)).toBe("2024-01-05T09:03:07");
    expect(shortText("2024-01-05T09:30:00")).toBe("01-05 09:30:00");
    const now = new Date(2025, 2, 4, 13, 14, 15);
    expect(draftFromValue("garbage", now)).toEqual({
      year: 2025,
      month: 3,
      day: 4,
      hour: 13,
      minute: 14,
      second: 0,
    });
  });
});

describe("upload pills", () => {
  it("match batches to files by name, first batch winning, unknown statuses as errors", () => {
    const pills = pillsByFileName([
      { sourceFile: "C:\\iRacing\\telemetry\\a.ibt", status: "uploading" },
      { sourceFile: "/other/a.ibt", status: "complete" },
      { sourceFile: "/x/b.ibt", status: "complete" },
      { sourceFile: "c.ibt", status: "weird" },
      { sourceFile: "/x/d.ibt", status: "pending" },
    ]);
    expect(Object.fromEntries([...pills].map(([k, v]) => [k, v.status]))).toEqual({
      "a.ibt": "uploading",
      "b.ibt": "complete",
      "c.ibt": "error",
      "d.ibt": "pending",
    });
    expect(fileNameOf("/home/u/telemetry/a.ibt")).toBe("a.ibt");
  });
});

describe("teams and followed drivers", () => {
  it("normalises teams and names drivers", () => {
    expect(
      teamSummary({ teamId: 7, team: { teamName: "A", shortDesc: "d" }, isTeamOwner: true }),
    ).toEqual({ id: "7", name: "A", shortDesc: "d", isTeamOwner: true });
    expect(teamSummary({ teamId: "t" })).toEqual({ id: "t", name: "", isTeamOwner: false });
    expect(driverName({ userId: "42", nickName: "", avatarUrl: "" })).toBe("User 42");
    expect(badgeLetter("User 42")).toBe("U");
    expect(badgeLetter("  éa")).toBe("É");
    expect(badgeLetter("")).toBe("?");
  });

  it("fails with the reply's text or the fallback", async () => {
    apiRequest.mockResolvedValueOnce({ success: true });
    await expect(loadTeams()).rejects.toThrow("Failed to load teams");
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "no" });
    await expect(loadFollowedDrivers()).rejects.toThrow("no");
    apiRequest.mockResolvedValueOnce({ success: true, data: {} });
    await expect(loadFollowedDrivers()).resolves.toEqual([]);
    expect(apiRequest.mock.calls.at(-1)).toEqual([
      "/user/follow/page",
      { query: { pageNum: 1, pageSize: 10 } },
    ]);
  });
});

describe("FilterPicker", () => {
  it("shows its label when the chosen value is not among the loaded options", () => {
    render(<FilterPicker label="Track" value={39} options={[]} onSelect={() => {}} searchable />);
    const trigger = button("Track");
    expect(trigger.textContent).toBe("Track");
    expect(trigger.querySelector(".text-primary")).toBeNull();
  });

  it("shows the chosen option highlighted", () => {
    render(<FilterPicker label="Track" value={163} options={TRACKS} onSelect={() => {}} />);
    const trigger = button("Track");
    expect(trigger.textContent).toBe("Spa");
    expect(trigger.querySelector(".text-primary")?.textContent).toBe("Spa");
  });
});

describe("DeleteTelemetryDialog", () => {
  const item = localListItems([
    {
      filePath: "1",
      displayName: "<b>x</b>.ibt",
      trackName: "",
      trackId: 0,
      car: "",
      driver: "",
      tickRate: 60,
      trackSectors: [],
      laps: [],
    },
  ])[0]!;

  it("stays open with the failure text after a refusal and closes after a success", async () => {
    const onRemove = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const onClose = vi.fn();
    render(<DeleteTelemetryDialog item={item} onRemove={onRemove} onClose={onClose} />);
    expect(text()).toContain('Delete "<b>x</b>.ibt"? This action cannot be undone.');
    expect(document.querySelector("b")).toBeNull();
    await act(async () => button("Delete").click());
    expect(text()).toContain("Delete failed, please try again.");
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => button("Delete").click());
    expect(onRemove).toHaveBeenCalledTimes(2);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("cannot be dismissed while deleting", async () => {
    let finish: (ok: boolean) => void = () => {};
    const onRemove = vi.fn(() => new Promise<boolean>((r) => (finish = r)));
    const onClose = vi.fn();
    render(<DeleteTelemetryDialog item={item} onRemove={onRemove} onClose={onClose} />);
    act(() => button("Delete").click());
    expect(button("Cancel").disabled).toBe(true);
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish(true));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("sources panel groups", () => {
  const signIn = () =>
    sessionStore.setState((s) => ({
      ...s,
      session: { accessToken: "a", refreshToken: "r", user: {} as never },
    }));

  it("shows no teams and sends nothing while signed out", () => {
    render(<SourcesPanel />);
    act(() => group("Teams").click());
    expect(text()).toContain("No teams");
    expect(apiRequest).not.toHaveBeenCalled();
  });

  it("lists teams with the leader's crown and selects one, keeping its header highlighted", async () => {
    signIn();
    apiRequest.mockResolvedValueOnce({
      success: true,
      data: [
        { teamId: 7, team: { teamName: "Apex", shortDesc: "Night stints" }, isTeamOwner: true },
        { teamId: "t-9", team: { teamName: "Sunday" } },
      ],
    });
    render(<SourcesPanel />);
    act(() => group("Teams").click());
    await flush();
    expect(document.querySelectorAll('[aria-label="Leader"]')).toHaveLength(1);
    expect(text()).toContain("Night stints");
    act(() => button("ApexNight stints").click());
    expect(libraryStore.state.source).toEqual({ kind: "team", teamId: "7", teamName: "Apex" });
    apiRequest.mockResolvedValueOnce({ success: true, data: { list: [] } });
    act(() => group("Following Drivers").click());
    await flush();
    expect(group("Teams").className).toContain("text-primary");
    expect(text()).toContain("No followed drivers");
  });

  it("names a driver without a nickname after the id and shows a failure in place of the list", async () => {
    signIn();
    apiRequest.mockResolvedValueOnce({
      success: true,
      data: { list: [{ userId: 42, nickName: null }] },
    });
    render(<SourcesPanel />);
    act(() => group("Following Drivers").click());
    await flush();
    expect(text()).toContain("UUser 42");
    act(() => button("UUser 42").click());
    expect(libraryStore.state.source).toEqual({
      kind: "driver",
      userId: "42",
      userName: "User 42",
    });
    act(() => group("Following Drivers").click());
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "follow service down" });
    act(() => group("Following Drivers").click());
    await flush();
    expect(text()).toContain("follow service down");
    expect(text()).not.toContain("User 42");
  });
});
