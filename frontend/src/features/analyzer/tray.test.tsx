import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../shell", async (orig) => ({
  ...(await orig<object>()),
  invoke: async () => {
    throw new Error("no core here");
  },
}));

import i18n from "../../i18n";
import { TooltipProvider } from "../../ui/tooltip";
import { AnalyzerTray } from "./AnalyzerTray";
import { addAnalyzerLap, analyzerStore, setLapBytes, type NewAnalyzerLap } from "./analyzerStore";
import { prepareStore, type PreparePhase } from "./prepare";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function lap(n: number, source: "local" | "server"): NewAnalyzerLap {
  return {
    source,
    fileKey: `/t/file${n}.ibt`,
    lapNumber: n,
    displayName: `file${n}`,
    displayText: `Lap ${n + 1}`,
    driver: "Ann",
    car: "GT3",
    trackName: "Spa",
    durationSeconds: 83.4567,
    tickRate: 60,
    trackId: 0,
    flags: [],
    ...(source === "server" ? { partMd5: "ab" } : {}),
  };
}

let root: Root | null = null;
let host: HTMLElement;
function render(onAnalysisPage = false): void {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <TooltipProvider>
        <AnalyzerTray onAnalysisPage={onAnalysisPage} navigate={() => {}} />
      </TooltipProvider>,
    ),
  );
}

const tray = () => document.querySelector('[data-testid="analyzer-tray"]')!;
const rowText = (i: number) =>
  document.querySelectorAll('[data-testid="analyzer-lap"]')[i]?.textContent ?? "";
const startButton = () =>
  document.querySelector<HTMLButtonElement>('[data-testid="start-analyze"]')!;

beforeEach(() => {
  analyzerStore.setState(() => ({ laps: [], analyzerOpen: true }));
  prepareStore.setState(() => ({ phase: "idle", error: null, progress: {} }));
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

describe("analyzer tray texts", () => {
  it("shows the hint of an empty analyzer", () => {
    render();
    expect(host.textContent).toBe("Analyzer");
    expect(tray().textContent).toBe(
      "No laps selectedClick Analyze on a lap in the file list to add it",
    );
  });

  it.each<[string, "local" | "server", boolean, PreparePhase, string, string]>([
    ["a prepared local lap", "local", true, "idle", "Local file · no download", "Start Analyze"],
    ["a prepared cloud lap", "server", true, "idle", "Downloaded", "Start Analyze"],
    ["a local lap being cut", "local", false, "preparing", "Parsing…", "Preparing…"],
    ["a cloud lap of unknown size", "server", false, "preparing", "…", "Preparing…"],
  ])("labels %s and the button", (_, source, prepared, phase, status, button) => {
    addAnalyzerLap(lap(0, source));
    if (prepared) setLapBytes(analyzerStore.state.laps[0]!.key, new Uint8Array([1]), "m");
    prepareStore.setState((s) => ({ ...s, phase }));
    render();
    expect(rowText(0)).toBe(`AnnGT3${status}1:23.457`);
    expect(startButton().textContent).toBe(button);
  });

  it("names each colour dot by its position", () => {
    addAnalyzerLap(lap(0, "local"));
    addAnalyzerLap(lap(1, "local"));
    render();
    const dots = [...document.querySelectorAll('[data-testid="lap-color"]')];
    expect(dots.map((d) => d.getAttribute("title"))).toEqual([
      "Primary lap · click to change color",
      "Lap 2 · click to change color",
    ]);
  });

  it("reads Analyzing on the analysis page", () => {
    addAnalyzerLap(lap(0, "local"));
    render(true);
    expect(host.textContent).toBe("Analyzing");
    expect(startButton().textContent).toBe("Analyzing");
    expect(startButton().disabled).toBe(true);
  });

  // The warning badges' hover cards.
  it.each([
    ["library.differentTracksTitle", "Laps are from different tracks"],
    ["library.differentTracks", "Laps from different tracks cannot be compared"],
    // The page draws the map from the laps' GPS whatever the catalogue says: the text says so.
    ["library.trackAssetsFailedTitle", "Track details unavailable"],
    [
      "library.trackAssetsFailed",
      "Failed to load track data. The analysis page draws the track map from the laps' GPS, without the track's picture, description or north direction.",
    ],
    ["library.lapsBadgeTitle", "Too many laps"],
    [
      "library.lapsBadgeWarning",
      "More than 3 laps may impact analysis performance and make charts harder to read.",
    ],
    ["library.mixedSourcesTitle", "Mixed sources in the analysis list"],
    ["library.mixedSources", "Local and cloud telemetry cannot be compared together"],
  ])("words the warning %s", (key, english) => {
    expect(i18n.t(key)).toBe(english);
  });
});
