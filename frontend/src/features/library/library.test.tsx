import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "../../ui/tooltip";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../i18n";
import i18n from "../../i18n";
import type { TelemetryFileInfo, TelemetryLapInfo } from "../../records";
import { addAnalyzerLap, analyzerStore, type NewAnalyzerLap } from "../analyzer";

const invoke = vi.fn();
vi.mock("../../shell", async (orig) => ({
  ...(await orig<object>()),
  invoke: (...args: unknown[]) => invoke(...args),
}));

const { LapTable } = await import("./LapTable");
const lapRowsModule = await import("./lapRows");
const { analyzeButtonState, analyzeTooltip, lapRows, newAnalyzerLap } = lapRowsModule;
const { cloudListItem, localListItems, searchItems, itemSubtitle } = await import("./listItems");
const { normalizeTelemetry } = await import("../../services/cloudRecords");
const { LocalListSource, createFirstOpenScan, resolveDefaultTelemetryDir } =
  await import("./localSource");
const { clampPanelWidth } = await import("./SourcesPanel");
const { adoptDefaultDir } = await import("./LibraryView");
const { libraryStore } = await import("./libraryStore");

const t = i18n.t.bind(i18n) as (k: string, o?: Record<string, unknown>) => string;

function lapInfo(n: number, over: Partial<TelemetryLapInfo> = {}): TelemetryLapInfo {
  return {
    lapNumber: n,
    startFrame: n * 100,
    endFrame: n * 100 + 99,
    durationSeconds: 80 + n,
    maxSpeed: 250.26,
    avgSpeed: 150.04,
    fuelStart: 40,
    fuelConsumed: 2.46,
    hasFuel: true,
    flags: [],
    isBestLap: 0,
    displayText: "",
    ...over,
  };
}

function file(path: string, laps: TelemetryLapInfo[]): TelemetryFileInfo {
  return {
    filePath: path,
    displayName: path.split("/").pop()!,
    trackName: "Spa",
    trackId: 163,
    car: "GT3",
    driver: "Ann",
    tickRate: 60,
    trackSectors: [],
    laps,
  };
}

function cloudLap(n: number): NewAnalyzerLap {
  return {
    source: "server",
    fileKey: "77",
    lapNumber: n,
    displayName: "x.ibt",
    displayText: `Lap ${n + 1}`,
    driver: "",
    car: "",
    trackName: "",
    durationSeconds: 1,
    tickRate: 60,
    trackId: 1,
    flags: [],
    partMd5: "ab",
  };
}

// The first-open upload scan of the local lists a case makes, fresh for each case.
let firstOpenScan: () => void;

beforeEach(() => {
  analyzerStore.setState(() => ({ laps: [], analyzerOpen: false }));
  invoke.mockReset();
  firstOpenScan = createFirstOpenScan();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

// React's act() wants this flag in a plain DOM environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
function render(node: React.ReactNode): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider>{node}</TooltipProvider>));
}

function buttons(name: string | RegExp): HTMLButtonElement[] {
  return [...document.querySelectorAll("button")].filter((b) => {
    const label = b.getAttribute("aria-label") ?? b.textContent ?? "";
    return typeof name === "string" ? label === name || b.textContent === name : name.test(label);
  });
}

function click(el: Element | undefined): void {
  expect(el).toBeTruthy();
  act(() => (el as HTMLElement).click());
}

function text(): string {
  return document.body.textContent ?? "";
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("local entries and lap rows", () => {
  const info = file("/t/a.ibt", [
    lapInfo(0, { hasFuel: false, flags: ["OUT_LAP", "PIT_OUT"] }),
    lapInfo(5),
  ]);

  it("makes one entry per file in the core's order", () => {
    const items = localListItems([file("/t/z.ibt", []), info]);
    expect(items.map((i) => i.id)).toEqual(["/t/z.ibt", "/t/a.ibt"]);
    expect(items[1]).toMatchObject({ source: "local", displayName: "a.ibt", raw: info });
  });

  it("searches name, track, car and driver as one text", () => {
    const items = localListItems([info, { ...file("/t/b.ibt", []), trackName: "Monza" }]);
    expect(searchItems(items, "  SPA gt3 ").map((i) => i.id)).toEqual(["/t/a.ibt"]);
    expect(searchItems(items, "")).toHaveLength(2);
    expect(searchItems(items, "gt3 spa")).toHaveLength(0);
    expect(itemSubtitle({ ...items[0]!, trackName: "", car: "", driver: "" })).toBe("—");
  });

  it("labels laps one-based and leaves fuel out without fuel data", () => {
    const [item] = localListItems([info]);
    const rows = lapRows(item!, t);
    expect(rows.map((r) => r.displayText)).toEqual(["Lap 1", "Lap 6"]);
    expect(rows[0]).toMatchObject({ fuelStart: null, fuelConsumed: null, isUpload: null });
    const handed = newAnalyzerLap(item!, rows[0]!);
    expect(handed).not.toHaveProperty("fuelStart");
    expect(handed).not.toHaveProperty("fuelConsumed");
    expect(handed).toMatchObject({
      source: "local",
      fileKey: "/t/a.ibt",
      lapNumber: 0,
      displayText: "Lap 1",
      trackId: 163,
      flags: ["OUT_LAP", "PIT_OUT"],
    });
    expect(newAnalyzerLap(item!, rows[1]!)).toMatchObject({ fuelStart: 40, fuelConsumed: 2.46 });
  });
});

describe("Analyze button state", () => {
  const [item] = localListItems([file("/t/a.ibt", [lapInfo(0), lapInfo(1)])]);
  const rows = lapRows(item!, t);

  it.each([
    {
      name: "empty analyzer",
      setup: () => {},
      state: { held: false, conflict: false, full: false },
      tip: "Add to analyzer",
    },
    {
      name: "this lap held",
      setup: () => addAnalyzerLap(newAnalyzerLap(item!, rows[0]!)),
      state: { held: true, conflict: false, full: false },
      tip: "Remove from analyzer",
    },
    {
      name: "cloud laps held",
      setup: () => addAnalyzerLap(cloudLap(3)),
      state: { held: false, conflict: true, full: false },
      tip: "Different source from the current list (local and cloud cannot be mixed); click to confirm",
    },
    {
      name: "five other laps held",
      setup: () => {
        for (let i = 0; i < 5; i++)
          addAnalyzerLap({ ...newAnalyzerLap(item!, rows[1]!), fileKey: `/o/${i}`, lapNumber: i });
      },
      state: { held: false, conflict: false, full: true },
      tip: "Maximum 5 laps",
    },
  ])("$name", ({ setup, state, tip }) => {
    setup();
    const s = analyzeButtonState(item!, rows[0]!, analyzerStore.state.laps);
    expect(s).toMatchObject(state);
    expect(analyzeTooltip(s, rows[0]!, t)).toBe(tip);
  });
});

describe("LapTable hand-off", () => {
  const [item] = localListItems([file("/t/a.ibt", [lapInfo(0), lapInfo(1, { hasFuel: false })])]);

  it("adds, removes, and asks before replacing laps of the other kind", () => {
    render(<LapTable item={item!} />);
    const cells = [...document.querySelectorAll("tbody tr")[1]!.querySelectorAll("td")];
    expect(cells.map((c) => c.textContent).slice(0, 7)).toEqual([
      "Lap 2",
      "1:21.000",
      "250.3",
      "150.0",
      "—",
      "—",
      "—",
    ]);
    const analyze = () => [...document.querySelectorAll("button[data-analyze-lap]")];
    click(analyze()[1]);
    expect(analyzerStore.state.laps.map((l) => l.key)).toEqual(["local:/t/a.ibt:1"]);
    expect(analyzerStore.state.analyzerOpen).toBe(true);
    expect(analyze()[1]!.textContent).toBe("Added");
    click(analyze()[1]);
    expect(analyzerStore.state.laps).toHaveLength(0);

    act(() => {
      for (let i = 0; i < 3; i++) addAnalyzerLap(cloudLap(i));
    });
    click(analyze()[0]);
    expect(text()).toContain("Switch telemetry source");
    expect(text()).toContain(
      "The list already has 3 cloud lap(s). Adding the local lap (Lap 1) requires clearing",
    );
    click(buttons("Clear and add")[0]);
    expect(analyzerStore.state.laps.map((l) => l.key)).toEqual(["local:/t/a.ibt:0"]);
  });

  it("leaves the analyzer alone when the conflict is cancelled", () => {
    render(<LapTable item={item!} />);
    act(() => void addAnalyzerLap(cloudLap(0)));
    click(document.querySelector("button[data-analyze-lap]")!);
    click(buttons("Cancel")[0]);
    expect(analyzerStore.state.laps.map((l) => l.key)).toEqual(["server:77:0"]);
  });
});

describe("local source", () => {
  it("starts the upload scan after the first successful load only, and again after a failed scan", async () => {
    const calls: string[] = [];
    let scanFails = true;
    invoke.mockImplementation(async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "scan_ibt_meta") return [file("/t/a.ibt", [])];
      if (cmd === "ibt_scan") {
        if (scanFails) throw new Error("busy");
        return { found: 2 };
      }
    });
    const src = new LocalListSource("/t", firstOpenScan);
    await src.loadList();
    await Promise.resolve();
    await Promise.resolve();
    scanFails = false;
    await src.loadList();
    await src.loadList();
    expect(calls.filter((c) => c !== "list_ibt_files")).toEqual([
      "scan_ibt_meta",
      "ibt_scan",
      "scan_ibt_meta",
      "ibt_scan",
      "scan_ibt_meta",
    ]);
  });

  // A file the core cannot read is left out of its answer; the list says so instead of losing it.
  it.each([
    {
      name: "two damaged files",
      listed: ["/t/a.ibt", "/t/bad1.ibt", "/t/bad2.ibt"],
      want: ["/t/bad1.ibt", "/t/bad2.ibt"],
    },
    { name: "every file read", listed: ["/t/a.ibt"], want: [] },
    { name: "the listing failing", listed: Error, want: [] },
  ])("keeps the files it could not read: $name", async ({ listed, want }) => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "list_ibt_files") {
        if (listed === Error) throw new Error("no listing");
        return listed;
      }
      if (cmd === "scan_ibt_meta") return [file("/t/a.ibt", [])];
      if (cmd === "ibt_scan") return { found: 0 };
    });
    const src = new LocalListSource("/t", firstOpenScan);
    expect((await src.loadList()).map((i) => i.id)).toEqual(["/t/a.ibt"]);
    expect(src.unreadable).toEqual(want);
  });

  it("does not start the upload scan when the folder cannot be read", async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "scan_ibt_meta") throw "目录不存在: /nope";
    });
    await expect(new LocalListSource("/nope", firstOpenScan).loadList()).rejects.toBe(
      "目录不存在: /nope",
    );
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain("ibt_scan");
  });

  // telemetryDir always holds a folder (its default at least); only a folder the user chose
  // outranks the simulator's, which holds the recordings on a fresh install.
  it.each([
    {
      name: "a chosen folder wins",
      chosen: "/mine",
      config: "/mine",
      simulator: "/sim",
      want: "/mine",
    },
    {
      name: "the simulator's folder before the default",
      chosen: null,
      config: "/app/telemetry",
      simulator: "/sim",
      want: "/sim",
    },
    {
      name: "the default when the simulator's is unknown",
      chosen: null,
      config: "/app/telemetry",
      simulator: Error,
      want: "/app/telemetry",
    },
    {
      name: "the simulator's when the choice cannot be read",
      chosen: Error,
      config: "/app/telemetry",
      simulator: "/sim",
      want: "/sim",
    },
    { name: "nothing known", chosen: null, config: "", simulator: Error, want: "" },
  ])("default folder: $name", async ({ chosen, config, simulator, want }) => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "get_config") return { telemetryDir: config };
      if (cmd === "get_chosen_telemetry_dir") {
        if (chosen === Error) throw new Error("command not found");
        return chosen;
      }
      if (cmd === "get_default_telemetry_dir") {
        if (simulator === Error) throw new Error("no documents folder");
        return simulator;
      }
    });
    expect(await resolveDefaultTelemetryDir()).toBe(want);
  });

  it("keeps a folder chosen earlier", () => {
    libraryStore.setState((s) => ({ ...s, dir: "/chosen", submittedDir: "/chosen" }));
    adoptDefaultDir("/default");
    expect(libraryStore.state).toMatchObject({ dir: "/chosen", submittedDir: "/chosen" });
    libraryStore.setState((s) => ({ ...s, dir: "", submittedDir: "" }));
    adoptDefaultDir("/default");
    expect(libraryStore.state).toMatchObject({ dir: "/default", submittedDir: "/default" });
  });
});

describe("sources panel width", () => {
  it.each([
    [208 + 500, 320],
    [208 - 500, 180],
    [250, 250],
  ])("%i -> %i", (w, want) => expect(clampPanelWidth(w)).toBe(want));
});

describe("cloud lap rows", () => {
  it("hand over the part's digest, show the upload state and hold back laps not uploaded", async () => {
    const { normalizeTelemetry } = await import("../../services/cloudRecords");
    const { cloudListItem } = await import("./listItems");
    const item = cloudListItem(
      normalizeTelemetry({
        telemetryId: 77,
        sourceFile: "c.ibt",
        tickRate: 60,
        fileMeta: { trackId: 9, trackName: "Spa", carScreenName: "GT3", driverName: "Bo" },
        parts: [
          { partIndex: 1, sourceLap: 3, lapTimeSecs: 90, md5: "m1", isUpload: 1 },
          { partIndex: 2, sourceLap: 4, lapTimeSecs: 91, md5: "m2", isUpload: 0 },
          { partIndex: 3, sourceLap: 5, lapTimeSecs: 92, md5: "m3" },
        ],
      }),
    );
    const rows = lapRows(item, t);
    expect(rows.map((r) => [r.displayText, r.isUpload])).toEqual([
      ["Lap 4", 1],
      ["Lap 5", 0],
      ["Lap 6", null],
    ]);
    expect(newAnalyzerLap(item, rows[2]!)).toMatchObject({
      source: "server",
      fileKey: "77",
      partMd5: "m3",
      lapNumber: 5,
      trackId: 9,
      displayName: "c.ibt",
    });
    render(<LapTable item={item} />);
    expect(text()).toContain("Uploaded");
    expect(text()).toContain("Not uploaded");
    click(document.querySelectorAll("button[data-analyze-lap]")[1]);
    expect(analyzerStore.state.laps).toHaveLength(0);
    expect(text()).toContain("Lap 5 is not uploaded yet.");
  });
});

describe("list rows and lap table texts", () => {
  // The uploads panel's words for the same batch.
  it.each([
    ["pending", false, "Ready to upload"],
    ["pending", true, "Waiting"],
    ["uploading", true, "Uploading"],
    ["complete", false, "Complete"],
    ["error", false, "Error"],
  ] as const)(
    "shows a local entry's %s upload batch (automatic: %s) as %s",
    async (status, autoUpload, words) => {
      const { TelemetryItemRow } = await import("./TelemetryList");
      const [item] = localListItems([file("/t/a.ibt", [lapInfo(0)])]);
      render(
        <TelemetryItemRow item={item!} expanded={false} pill={{ status, autoUpload }} t={i18n.t} />,
      );
      expect(document.querySelector('[data-testid="upload-pill"]')?.textContent).toBe(words);
    },
  );

  it("names a local entry by its file and its car as the recording does, once each", async () => {
    const { shownLocalItem } = await import("./TelemetryList");
    const { carNamesByPath } = await import("./uploadPills");
    const names = carNamesByPath([
      {
        sourceFile: "/t/x.ibt",
        status: "complete",
        split: { fileMeta: { carPath: "a\\mercedesamggt4", carScreenName: "Mercedes AMG GT4" } },
      },
      {
        sourceFile: "/t/y.ibt",
        status: "pending",
        split: { fileMeta: { carPath: "porsche992", carScreenName: "" } },
      },
    ]);
    const [item] = localListItems([
      {
        ...file("/t/amg_spa.ibt", [lapInfo(0)]),
        displayName: "amg_spa.ibt · Spa · mercedesamggt4",
        car: "mercedesamggt4",
      },
    ]);
    const shown = shownLocalItem(item!, names);
    expect(shown.displayName).toBe("amg_spa.ibt");
    expect(itemSubtitle(shown)).toBe("Spa · Mercedes AMG GT4 · Ann");
    // A car no recording names keeps its folder name.
    expect(shownLocalItem({ ...item!, car: "porsche992" }, names).car).toBe("porsche992");
  });

  it("heads the lap columns of a local file", () => {
    const [item] = localListItems([file("/t/a.ibt", [lapInfo(0)])]);
    render(<LapTable item={item!} />);
    const heads = [...document.querySelectorAll("th")].map((th) => th.textContent);
    expect(heads).toEqual(["Lap", "Time", "Max", "Avg", "FuelS", "FuelU", "Flags", "Analyze"]);
  });

  it("heads a cloud record's lap columns without the speeds its laps never carry", () => {
    const record = normalizeTelemetry({
      telemetryId: 1,
      sourceFile: "a.ibt",
      parts: [
        {
          partIndex: 1,
          sourceLap: 0,
          lapTimeSecs: 80,
          fuelStart: 40,
          fuelConsumed: 2.4,
          hasFuel: true,
          flags: ["OUT_LAP"],
          isUpload: 1,
        },
      ],
    });
    render(<LapTable item={cloudListItem(record)} />);
    const heads = [...document.querySelectorAll("th")].map((th) => th.textContent);
    expect(heads).toEqual(["Lap", "Time", "FuelS", "FuelU", "Flags", "Upload", "Analyze"]);
    expect(document.querySelector('[data-testid="lap-row"]')?.textContent).not.toContain("—");
  });
});
