import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const apiRequest = vi.fn();
vi.mock("../../services/apiClient", async (orig) => ({
  ...(await orig<object>()),
  apiRequest: (...a: unknown[]) => apiRequest(...a),
}));
vi.mock("../../services/errorCodes", () => ({
  responseErrorMessage: (r: { errorMsg?: string }, fallback: string) => r?.errorMsg || fallback,
}));

const { normalizeTelemetry } = await import("../../services/cloudRecords");
const { CloudListSource, pageQuery, deleteTelemetry } = await import("./cloudSource");
const { toOffsetDateTime } = await import("./offsetDateTime");
const { buildLibraryFilter } = await import("./CloudLibraryPane");
const { libraryFilterStore } = await import("./filterStore");

beforeEach(() => apiRequest.mockReset());

describe("normalizeTelemetry", () => {
  it("turns ids into text, missing numbers into 0 and keeps isUpload unknown", () => {
    const r = normalizeTelemetry({
      telemetryId: 123,
      sourceFile: "<b>a.ibt</b>",
      tickRate: "60",
      userId: null,
      fileMeta: { trackId: "7", leagueId: null, trackName: "Spa" },
      parts: [{ partId: 9, sourceLap: 2, isUpload: 0 }, { partIndex: "1" }],
    });
    expect(r).toMatchObject({ telemetryId: "123", tickRate: 60, userId: "", userName: "" });
    expect(r.sourceFile).toBe("<b>a.ibt</b>");
    expect(r.fileMeta).toMatchObject({ trackId: 7, trackName: "Spa", seasonYear: 0 });
    expect(r.fileMeta).not.toHaveProperty("leagueId");
    expect(r.parts[0]).toMatchObject({ partId: "9", sourceLap: 2, isUpload: 0, flags: [] });
    expect(r.parts[1]).toMatchObject({ partIndex: 1, isUpload: null, hasFuel: false, url: "" });
    const bare = normalizeTelemetry({ telemetryId: "x" });
    expect(bare.parts).toEqual([]);
    expect(bare.fileMeta.trackName).toBe("");
    expect(normalizeTelemetry(null).telemetryId).toBe("");
  });
});

describe("page queries", () => {
  it.each([
    { filter: {}, want: { pageNum: 1, pageSize: 10 } },
    { filter: { seasonYear: 2024 }, want: { seasonYear: 2024, pageNum: 1, pageSize: 10 } },
    {
      filter: { seasonQuarter: 2, trackId: 5, splitAtStart: "s", carId: 3 },
      want: { trackId: 5, carId: 3, splitAtStart: "s", seasonQuarter: 2, pageNum: 1, pageSize: 10 },
    },
  ])("$filter", ({ filter, want }) => {
    const q = pageQuery(filter);
    expect(q).toEqual(want);
    expect(Object.keys(q)).toEqual(Object.keys(want));
  });

  it("builds the filter from the set store fields only", () => {
    expect(
      buildLibraryFilter({
        ...libraryFilterStore.state,
        filterTrackId: 4,
        filterSeasonYear: 2025,
        filterSplitStart: "",
      }),
    ).toEqual({ trackId: 4, seasonYear: 2025 });
  });
});

describe("toOffsetDateTime", () => {
  const saved = process.env.TZ;
  afterEach(() => {
    process.env.TZ = saved;
  });
  it.each([
    ["UTC", "2024-03-01T08:00:00", "2024-03-01T08:00:00+00:00"],
    ["Asia/Shanghai", "2024-03-01T08:00:00", "2024-03-01T08:00:00+08:00"],
    ["Europe/Berlin", "2024-01-05T09:30:00", "2024-01-05T09:30:00+01:00"],
    ["Europe/Berlin", "2024-07-05T09:30", "2024-07-05T09:30:00+02:00"],
    ["America/New_York", "2024-01-05T9:5:1", "2024-01-05T09:05:01-05:00"],
    ["Asia/Kolkata", "2024-01-05T00:00:00", "2024-01-05T00:00:00+05:30"],
    ["UTC", "2024-00-05T00:00:00", undefined],
    ["UTC", "", undefined],
  ])("%s %s", (tz, input, want) => {
    process.env.TZ = tz;
    expect(toOffsetDateTime(input)).toBe(want);
  });
});

describe("CloudListSource paging", () => {
  const page = (pages: number, ids: number[]) => ({
    success: true,
    data: { pages, list: ids.map((telemetryId) => ({ telemetryId })) },
  });

  it("offers more pages until the last and keeps counters after a removal", async () => {
    apiRequest
      .mockResolvedValueOnce(page(3, [1, 2]))
      .mockResolvedValueOnce(page(3, [3]))
      .mockResolvedValueOnce(page(3, [4]));
    const src = new CloudListSource({ kind: "mine" }, { seasonYear: 2024 });
    expect((await src.loadList()).map((i) => i.id)).toEqual(["1", "2"]);
    expect(src.hasMore()).toBe(true);
    src.removeItem("1");
    await src.loadMore();
    expect(src.hasMore()).toBe(true);
    expect((await src.loadMore()).map((i) => i.id)).toEqual(["2", "3", "4"]);
    expect(src.hasMore()).toBe(false);
    expect(apiRequest.mock.calls.map((c) => [c[0], c[1].query])).toEqual([
      ["/telemetry/ownPage", { seasonYear: 2024, pageNum: 1, pageSize: 10 }],
      ["/telemetry/ownPage", { seasonYear: 2024, pageNum: 2, pageSize: 10 }],
      ["/telemetry/ownPage", { seasonYear: 2024, pageNum: 3, pageSize: 10 }],
    ]);
  });

  it("never sends filters for a driver and nothing without an id", async () => {
    apiRequest.mockResolvedValue(page(1, []));
    await new CloudListSource(
      { kind: "driver", userId: "42", userName: "" },
      { trackId: 1 },
    ).loadList();
    expect(apiRequest.mock.calls[0]).toEqual([
      "/telemetry/openPage",
      { query: { userId: "42", pageNum: 1, pageSize: 10 } },
    ]);
    apiRequest.mockClear();
    expect(
      await new CloudListSource({ kind: "team", teamId: "", teamName: "" }, {}).loadList(),
    ).toEqual([]);
    expect(apiRequest).not.toHaveBeenCalled();
  });

  it("fails with the service's text or the kind's fallback", async () => {
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "nope" });
    await expect(new CloudListSource({ kind: "favorites" }, {}).loadList()).rejects.toThrow("nope");
    apiRequest.mockResolvedValueOnce({ success: true });
    await expect(new CloudListSource({ kind: "favoriteLaps" }, {}).loadList()).rejects.toThrow(
      "Failed to load favorite laps",
    );
  });

  it("deletes by an escaped id and reports a refusal", async () => {
    apiRequest.mockResolvedValueOnce({ success: true });
    await deleteTelemetry("a/b");
    expect(apiRequest.mock.calls[0]).toEqual(["/telemetry/a%2Fb", { method: "DELETE" }]);
    apiRequest.mockResolvedValueOnce({ success: false, message: "refused" });
    await expect(deleteTelemetry("1")).rejects.toThrow("refused");
  });
});

describe("CloudListController", async () => {
  const { CloudListController } = await import("./CloudLibraryPane");
  const { sessionStore } = await import("../../services/session");
  const signIn = () =>
    sessionStore.setState((s) => ({
      ...s,
      session: { accessToken: "a", refreshToken: "r", user: {} as never },
    }));
  const page = (pages: number, ids: number[]) => ({
    success: true,
    data: { pages, list: ids.map((telemetryId) => ({ telemetryId })) },
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  afterEach(() => sessionStore.setState((s) => ({ ...s, session: null })));
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));

  it("sends nothing while signed out", async () => {
    const c = new CloudListController({ kind: "mine" }, {});
    c.refresh();
    await settle();
    expect(apiRequest).not.toHaveBeenCalled();
    expect(c.store.state).toMatchObject({ items: [], loading: false, hasMore: false });
  });

  it("runs one request at a time and keeps the items when Load More fails", async () => {
    signIn();
    let release: (v: unknown) => void = () => {};
    apiRequest.mockReturnValueOnce(new Promise((r) => (release = r)));
    const c = new CloudListController({ kind: "mine" }, {});
    c.refresh();
    c.refresh();
    c.loadMore();
    expect(apiRequest).toHaveBeenCalledTimes(1);
    release(page(2, [1, 2]));
    await settle();
    expect(c.store.state).toMatchObject({ loading: false, hasMore: true });
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "page two failed" });
    c.loadMore();
    await settle();
    expect(c.store.state.items.map((i) => i.id)).toEqual(["1", "2"]);
    expect(c.store.state).toMatchObject({ error: "page two failed", loadingMore: false });
  });

  it("deletes server entries only and keeps an entry whose deletion is refused", async () => {
    signIn();
    apiRequest.mockResolvedValueOnce(page(3, [1, 2]));
    const c = new CloudListController({ kind: "mine" }, {});
    c.refresh();
    await settle();
    const [one, two] = c.store.state.items;
    apiRequest.mockResolvedValueOnce({ success: false, errorMsg: "refused" });
    expect(await c.remove(one!)).toBe(false);
    expect(c.store.state).toMatchObject({ error: "refused" });
    expect(c.store.state.items).toHaveLength(2);
    apiRequest.mockResolvedValueOnce({ success: true });
    expect(await c.remove(two!)).toBe(true);
    expect(c.store.state.items.map((i) => i.id)).toEqual(["1"]);
    expect(c.store.state).toMatchObject({ error: "", hasMore: true });
    const local = { ...one!, source: "local" } as never;
    expect(await c.remove(local)).toBe(false);
    expect(apiRequest).toHaveBeenCalledTimes(3);
  });
});
