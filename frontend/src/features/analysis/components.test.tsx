import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import "../../i18n";
import type { AnalyzerLap } from "../analyzer";
import { LapList } from "./LapList";
import { GForcePlot } from "./GForcePlot";
import { ChannelsMenu, TrackInfoCard } from "./PageHeader";
import { SectorTimesTable } from "./SectorTimesTable";
import { sectorsFromStarts, type SectorTimeRow } from "./sectors";
import { TrackMapPanel } from "./TrackMap";

const row = (key: string, times: (number | null)[], lapTime: number): SectorTimeRow => ({
  key,
  label: key,
  color: "#E53935",
  lapTime,
  driver: "",
  times,
});

describe("TrackMapPanel without laps to draw", () => {
  it.each([
    [false, "Select laps in the file library first"],
    [true, "Every lap is hidden (click a dot in the lap list to show it)"],
  ])("with every lap hidden %s says what is so", (allHidden, text) => {
    const html = renderToStaticMarkup(
      <TrackMapPanel
        laps={[]}
        allHidden={allHidden}
        activeLapKey={null}
        focusRange={null}
        hoverRange={null}
        mapNorthDeg={null}
        sectors={[]}
        onMapSelectSector={() => {}}
        onHoverTrackPoint={() => {}}
      />,
    );
    expect(html).toContain(text);
  });
});

describe("SectorTimesTable", () => {
  it("marks best times purple, shows coloured deltas and hides when empty", () => {
    const html = renderToStaticMarkup(
      <SectorTimesTable
        rows={[row("A", [30, 35, 35], 100), row("B", [30.2, 34.9, null], 101)]}
        sectors={sectorsFromStarts([0, 30, 65])}
      />,
    );
    expect(html).toContain(">Sector times</h3>");
    expect((html.match(/data-best="true"/g) ?? []).length).toBe(3);
    expect(html).toContain("+0.200");
    expect(html).toContain("oklch(63.7% .237 25.331)"); // slower in red
    expect(html).toContain("-0.100");
    expect(html).toContain("oklch(69.6% .17 162.48)"); // faster in green
    expect(html).toContain('title="— · 100.000"');
    expect(
      renderToStaticMarkup(<SectorTimesTable rows={[]} sectors={sectorsFromStarts([])} />),
    ).toBe("");
  });
});

describe("LapList", () => {
  const lap = (n: number, d: number, driver = "Driver"): AnalyzerLap =>
    ({
      key: `local:/f:${n}`,
      source: "local",
      fileKey: "/f",
      lapNumber: n,
      partMd5: "m",
      driver,
      car: "GT4",
      durationSeconds: d,
      color: "#E53935",
    }) as AnalyzerLap;

  it("orders fastest first with gaps, best marks and the primary lap", () => {
    const laps = [lap(0, 91.5), lap(1, 90.25), lap(2, 90.25, "")];
    const html = renderToStaticMarkup(
      <LapList
        laps={laps}
        selectedKeys={new Set(["local:m:0", "local:m:1"])}
        onToggle={() => {}}
      />,
    );
    const order = [...html.matchAll(/data-lap-key="([^"]+)"/g)].map((m) => m[1]);
    expect(order).toEqual(["local:m:1", "local:m:2", "local:m:0"]);
    expect(html).toContain("+1.250");
    expect(html).toContain("1:30.250");
    expect(html).toMatch(/data-lap-key="local:m:0" data-primary="true"/);
    expect(html).toContain("Lap 1");
    expect(html).toContain("—");
  });
});

describe("ChannelsMenu", () => {
  it("counts visible entries", () => {
    const channels = ["A", "B", "C"].map((n) => ({ name: n, title: n, unit: "", color: "#fff" }));
    const html = renderToStaticMarkup(
      <ChannelsMenu channels={channels} visible={new Set(["A", "C"])} onToggle={() => {}} />,
    );
    expect(html).toContain("2/3");
  });
});

describe("GForcePlot", () => {
  it("labels its axes and draws nothing without a measurable peak", () => {
    const lap = (g: number) => ({
      key: "k",
      color: "#fff",
      pct: [0, 50],
      lat: [g, 0],
      long: [0, g],
    });
    const html = renderToStaticMarkup(<GForcePlot laps={[lap(0.3)]} />);
    expect(html).toContain('aria-label="G-Force"');
    expect(html).toContain(">Lat G</text>");
    expect(html).toContain(">Long G</text>");
    expect(renderToStaticMarkup(<GForcePlot laps={[lap(0.009)]} />)).toBe("");
  });
});

describe("TrackInfoCard", () => {
  it("parses the description once, not at every render of the page", () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const parse = vi.spyOn(DOMParser.prototype, "parseFromString");
    const host = document.createElement("div");
    const root = createRoot(host);
    const info = () => ({ backgroundUrl: null, logoUrl: null, description: "<p>Fast</p>" });
    act(() => root.render(<TrackInfoCard info={info()} />));
    act(() => root.render(<TrackInfoCard info={info()} />));
    expect(host.querySelector("button[aria-label='View track info']")).not.toBeNull();
    expect(parse).toHaveBeenCalledTimes(1);
    act(() => root.unmount());
    parse.mockRestore();
  });
});
