import { describe, expect, it, vi } from "vitest";
import {
  fromPixel,
  frameHeight,
  panWindow,
  pixelMap,
  toPixel,
  tooltipLeft,
  tooltipRows,
  tooltipValueChars,
  valueAt,
  formatTooltipValue,
  interleaved,
  linePoints,
  NO_POINTS,
  yAxisRange,
  zoomWindow,
  readableAxis,
  axisLabelValues,
  formatLapPosition,
  trackLengthOf,
  MIN_LABEL_GAP,
  type ChartLine,
} from "./chartModel";
import { rowCentre, tooltipLayout, tooltipText, tooltipWidth } from "./chartTooltip";
import { dotPosition, gForceScale, nearestSample, type GForceLap } from "./gforce";
import {
  lapListRows,
  reorderChannels,
  shownCharts,
  buildSectorRows,
  buildGForceLaps,
  buildChartLines,
  deltaMainKey,
  incompleteLapKeys,
  lapLabels,
  referenceKeyOf,
  shortFileName,
  type PageLap,
} from "./pageModel";
import {
  deltaTone,
  formatDelta,
  runningMax,
  sectorCells,
  sectorTimes,
  sectorsFromStarts,
  type SectorTimeRow,
} from "./sectors";
import {
  degenerateGps,
  dotIndex,
  fitView,
  focusAndHoverRanges,
  insideRuns,
  measureViewport,
  pickPoint,
  projectLaps,
  wheelZoomView,
} from "./trackMapModel";
import { validatePrefs } from "./prefs";
import type { SeriesData } from "../../commands";
import type { ChartSeries } from "../../records";

const line = (vs: number[]): ChartLine => ({
  key: "k",
  label: "l",
  color: "#fff",
  data: linePoints(vs.map((v, i) => ({ t: i, v }))),
});

describe("y-axis range", () => {
  it.each([
    ["auto", [], { min: 0, max: 1 }],
    ["auto", [NaN], { min: 0, max: 1 }],
    ["auto", [5, 5], { min: 4.75, max: 5.25 }],
    ["auto", [0, 0], { min: -0.001, max: 0.001 }],
    ["unknown", [1, 3], { min: 1, max: 3 }],
    ["percent", [500], { min: 0, max: 100, interval: 20 }],
    ["speed", [0], { min: 0, max: 50, interval: 50 }],
    ["speed", [251], { min: 0, max: 300, interval: 50 }],
    ["speed", [], { min: 0, max: 200, interval: 50 }],
    ["rpm", [3000, 3000], { min: 3000, max: 4000, interval: 1000 }],
    ["rpm", [-50, 7200], { min: 0, max: 8000, interval: 1000 }],
    ["delta", [1.2, -0.1], { min: -1.5, max: 1.5, interval: 0.5 }],
    ["delta", [0.3], { min: -1, max: 1, interval: 0.5 }],
    ["angle", [5], { min: -6, max: 6, interval: 1 }],
    ["angle", [-8], { min: -8, max: 8, interval: 1 }],
    ["angle", [9], { min: -9, max: 9, interval: 1 }],
    ["gear", [3, 3], { min: 3, max: 4, interval: 1 }],
    ["gear", [], { min: 0, max: 2, interval: 1 }],
    ["flag", [0, 1], { min: 0, max: 1, interval: 1 }],
    ["temp", [72, 95], { min: 60, max: 100, interval: 10 }],
    ["temp", [], { min: 0, max: 120, interval: 10 }],
  ])("%s %j", (mode, vs, out) => {
    const r = yAxisRange([line(vs)], mode);
    expect(r.min).toBeCloseTo(out.min, 9);
    expect(r.max).toBeCloseTo(out.max, 9);
    expect(r.interval).toBe((out as { interval?: number }).interval);
  });
});

describe("where on the lap", () => {
  it.each([
    [42.5, null, 1, "42.5 %"],
    [42.5, 4318, 1, "42.5 % · 1,835 m"],
    [0, 4318, 0, "0 % · 0 m"],
    [100, 4318, 2, "100.00 % · 4,318 m"],
  ])("position %d with track length %s", (x, length, digits, want) =>
    expect(formatLapPosition(x, length, digits)).toBe(want),
  );
  it("takes the track's length from the lap distance at the furthest reading", () => {
    expect(trackLengthOf([0, 2000, 4314], [0, 46.3, 99.9])).toBeCloseTo(4318.3, 1);
    expect(trackLengthOf([0, 100], [0, 30])).toBeNull();
    expect(trackLengthOf([], [])).toBeNull();
  });
});

describe("readable y axes", () => {
  const labels = axisLabelValues;
  it.each([
    // mode's range, plot area (px), interval wanted
    ["delta fits", { min: -1, max: 1, interval: 0.5 }, 160, 0.5],
    ["delta in a 48 px plot", { min: -1.5, max: 1.5, interval: 0.5 }, 48, 2.5],
    ["delta of an out lap (about 95 lines)", { min: -23.5, max: 23.5, interval: 0.5 }, 300, 5],
    ["delta of an out lap, small", { min: -23.5, max: 23.5, interval: 0.5 }, 48, 25],
    ["rpm, 7 lines in 48 px", { min: 1000, max: 8000, interval: 1000 }, 48, 5000],
    ["rpm fits", { min: 1000, max: 8000, interval: 1000 }, 140, 1000],
    ["steering ±6 rad", { min: -6, max: 6, interval: 1 }, 48, 5],
    ["tyre temperatures", { min: 40, max: 140, interval: 10 }, 48, 50],
    ["percent", { min: 0, max: 100, interval: 20 }, 100, 20],
    ["flag", { min: 0, max: 1, interval: 1 }, 30, 1],
  ])("%s", (_n, y, area, interval) => {
    const a = readableAxis(y, area);
    expect([a.min, a.max]).toEqual([y.min, y.max]);
    expect(a.interval).toBe(interval);
    // a multiple of the mode's interval, and every label clear of the next
    expect(Math.abs(a.interval! / y.interval - Math.round(a.interval! / y.interval))).toBeLessThan(
      1e-9,
    );
    const px = labels(a).map((v) => ((v - a.min) / (a.max - a.min)) * area);
    for (let i = 1; i < px.length; i++)
      expect(px[i]! - px[i - 1]!).toBeGreaterThanOrEqual(MIN_LABEL_GAP - 1e-9);
    expect(px.length).toBeGreaterThanOrEqual(2);
  });

  it("asks for fewer lines of a range without an interval in a small plot", () => {
    expect(readableAxis({ min: 0, max: 1 }, 48).splitNumber).toBe(1);
    expect(readableAxis({ min: 0, max: 1 }, 400).splitNumber).toBe(5);
  });
});

describe("value at", () => {
  const data = linePoints([
    { t: 10, v: 1 },
    { t: 10, v: 2 },
    { t: 20, v: 4 },
  ]);
  it.each([
    [10, 2],
    [15, 3],
    [20, 4],
    [9.99, null],
    [20.01, null],
    [NaN, null],
  ])("at %s", (x, v) => expect(valueAt(data, x)).toBe(v));
  it("has no value without points", () => expect(valueAt(NO_POINTS, 1)).toBeNull());
});

describe("tooltip value width", () => {
  it.each([
    ["no lines", [], 1],
    ["no finite values", [[NaN, Infinity]], 1],
    ["small positive values", [[0, 5.5]], 4],
    ["a negative minimum", [[-12.5, 3], [0.5]], 6],
    ["a large maximum over a small negative", [[-0.25], [0, 8123.456]], 7],
    ["rounding up to another digit", [[9.999]], 5],
  ])("%s", (_, values, chars) => {
    expect(tooltipValueChars((values as number[][]).map(line))).toBe(chars);
  });
  it("is never shorter than any value of the lines in between", () => {
    const vs = [-37.2, -9.995, -0.004, 0, 0.004, 12.3456, 99.999, 100];
    const chars = tooltipValueChars([line(vs)]);
    for (const v of vs) expect(formatTooltipValue(v).length).toBeLessThanOrEqual(chars);
  });
});

describe("tooltip box", () => {
  // Label widths 30 and 50 px, values 40 px wide: swatch 10, gaps 6, one column of two rows.
  it("lays out one column of rows below the position line", () => {
    const layout = tooltipLayout([30, 50], 4, 40);
    expect(layout.columns).toEqual([{ first: 0, count: 2, x: 0, valueRight: 112 }]);
    expect(layout.contentWidth).toBe(112);
    // border 1 + padding 4, position line 16 + 2, two rows of 18 with 2 between, padding, border
    expect(layout.height).toBe(66);
    expect([rowCentre(0), rowCentre(1)]).toEqual([32, 52]);
    expect(tooltipWidth(layout, 80)).toBe(130);
    // A position text wider than the rows sets the width.
    expect(tooltipWidth(layout, 150)).toBe(168);
  });
  it("goes on in further columns, each as wide as its own labels", () => {
    const widths = [10, 20, 30, 40, 90, 10, 10, 10, 5];
    const layout = tooltipLayout(widths, 4, 40);
    expect(layout.columns.map((c) => [c.first, c.count])).toEqual([
      [0, 4],
      [4, 4],
      [8, 1],
    ]);
    const w = (label: number) => 10 + 6 + label + 6 + 40;
    expect(layout.columns.map((c) => c.x)).toEqual([0, w(40) + 12, w(40) + 12 + w(90) + 12]);
    expect(layout.contentWidth).toBe(w(40) + w(90) + w(5) + 24);
    expect(layout.height).toBe(26 + 4 * 20);
  });
  it("keeps 8 px clear above and below in every plot with room for a row", () => {
    for (let h = 62; h <= 720; h++) {
      const rows = tooltipRows(h - 18);
      const layout = tooltipLayout(new Array(15).fill(40), rows, 40);
      expect(8 + layout.height, `plot ${h} px`).toBeLessThanOrEqual(h - 8);
    }
  });
  it("has the position line alone without lines", () => {
    expect(tooltipLayout([], 3, 40)).toEqual({ columns: [], contentWidth: 0, height: 26 });
  });
  it("says what it shows: the position, then each line's label and value", () => {
    const lines = [line([1]), line([2])].map((l, i) => ({ ...l, label: `Lap ${i + 1}` }));
    expect(tooltipText("12.50 % · 540 m", lines, ["1.00", "–"])).toBe(
      "12.50 % · 540 m\nLap 1 1.00\nLap 2 –",
    );
  });
});

describe("chart lines", () => {
  const t = (k: string) => k;
  const lap = { source: "local", md5: "m", lapNumber: 0, color: "#f00" } as PageLap;
  const key = "local:m:0";
  it("pairs lap percent made non-decreasing with the values, null as NaN", () => {
    const speed = { pct: [0, 10, 8, null, 30], y: [1, null, 3, 4, 5] } as unknown as SeriesData;
    const lines = buildChartLines(
      [lap],
      new Map([["Speed", new Map([[key, speed]])]]),
      new Map(),
      t,
    );
    const data = lines.Speed![0]!.data;
    expect([...data.t]).toEqual([0, 10, 10, 10, 30]);
    expect([...data.v]).toEqual([1, NaN, 3, 4, 5]);
    expect(valueAt(data, 20)).toBe(4.5);
    expect([...interleaved(data)]).toEqual([0, 1, 10, NaN, 10, 3, 10, 4, 30, 5]);
  });
  it("leaves out points before the first lap percent and gives lines without data none", () => {
    const d = { x: [null, 5, 6], y: [9, 1, 2] } as unknown as SeriesData;
    const lines = buildChartLines([lap], new Map(), new Map([[key, d]]), t);
    expect([...lines.TimeDelta![0]!.data.t]).toEqual([5, 6]);
    expect([...lines.TimeDelta![0]!.data.v]).toEqual([1, 2]);
    expect(lines.Speed![0]!.data.t.length).toBe(0);
    expect(lines.TireTempLF!.map((l) => l.data.v.length)).toEqual([0, 0, 0]);
  });
  it("keeps every line and chart whose inputs are unchanged when the loads publish in steps", () => {
    const other = { ...lap, md5: "n", color: "#00f" } as PageLap;
    const s = (v: number) => ({ pct: [0, 50, 100], y: [v, v, v] }) as unknown as SeriesData;
    const speed = new Map([
      [key, s(1)],
      ["local:n:0", s(2)],
    ]);
    const first = buildChartLines([lap, other], new Map([["Speed", speed]]), new Map(), t);
    // The full publication: a table of its own, the same series, the tyres' series beside them.
    const tyres = new Map([[key, s(3)]]);
    const full = new Map([
      ["Speed", new Map(speed)],
      ["LFtempL", tyres],
    ]);
    const deltas = new Map([[key, { x: [0, 100], y: [0, 0] } as unknown as SeriesData]]);
    const second = buildChartLines([lap, other], full, deltas, t, undefined, first);
    expect(second.Speed).toBe(first.Speed);
    expect(second.RPM).toBe(first.RPM);
    expect(second.TireTempLF).not.toBe(first.TireTempLF);
    expect(second.TireTempLF![0]!.data.v[0]).toBe(3);
    expect(second.TireTempLF![1]).toBe(first.TireTempLF![1]); // LFtempM: still none
    expect(second.TimeDelta![0]).not.toBe(first.TimeDelta![0]);
    expect(second.TimeDelta![1]).toBe(first.TimeDelta![1]);
    // A new colour, a new series, a hidden lap: new lines where they differ, the rest kept.
    const recoloured = buildChartLines(
      [lap, { ...other, color: "#0f0" }],
      full,
      deltas,
      t,
      undefined,
      second,
    );
    expect(recoloured.Speed![0]).toBe(second.Speed![0]);
    expect(recoloured.Speed![1]!.color).toBe("#0f0");
    const replaced = new Map([
      [
        "Speed",
        new Map([
          [key, s(9)],
          ["local:n:0", speed.get("local:n:0")!],
        ]),
      ],
    ]);
    const reloaded = buildChartLines([lap, other], replaced, deltas, t, undefined, second);
    expect([...reloaded.Speed![0]!.data.v]).toEqual([9, 9, 9]);
    expect(reloaded.Speed![1]).toBe(second.Speed![1]);
    expect(buildChartLines([other], full, deltas, t, undefined, second).Speed).toEqual([
      expect.objectContaining({ key: "local:n:0::Speed", color: "#00f" }),
    ]);
  });
});

describe("zoom, pan, resize", () => {
  it("zooms about the anchor and clamps", () => {
    expect(zoomWindow([0, 100], 50, 100)).toBeNull(); // out at full window
    expect(zoomWindow([0, 100], 50, -100)).toEqual([8.333, 91.667]);
    expect(zoomWindow([0, 100], 0, -100)).toEqual([0, 83.333]);
    const w = zoomWindow([40, 60], 50, -100)!;
    expect((w[0] + w[1]) / 2).toBeCloseTo(50, 3);
    expect(zoomWindow([49.5, 50.5], 50, -100)).toBeNull(); // stops at a span of 1
    expect(zoomWindow([0, 2], 0.1, -10000)).toEqual([0.05, 1.05]);
    expect(zoomWindow([90, 100], 99, 300)).toEqual([82.72, 100]);
  });

  it("pans and clamps", () => {
    expect(panWindow([20, 30], 100, 500)).toEqual([18, 28]);
    expect(panWindow([2, 12], 1000, 500)).toEqual([0, 10]);
    expect(panWindow([85, 95], -1000, 500)).toEqual([90, 100]);
  });

  it.each([
    [300, 500, 720],
    [300, -500, 120],
    [300, 10.4, 310],
  ])("frame %s moved %s gives %s", (h, dy, out) => expect(frameHeight(h, 0, dy)).toBe(out));

  it("places the tooltip", () => {
    expect(tooltipLeft(100, 120, 800)).toBe(112);
    expect(tooltipLeft(700, 120, 800)).toBe(568);
    expect(tooltipLeft(50, 120, 100)).toBe(8);
  });

  it.each([
    [80, 2],
    [140, 5],
    [118, 4],
    [10, 1],
  ])("fits tooltip rows in a %s px plot: %s", (h, rows) => expect(tooltipRows(h)).toBe(rows));

  // The hover's pixels come from two conversions per axis: a zoomed x window and a y axis whose
  // pixels run downwards.
  it.each([
    ["x window 20-30 over 48-788 px", [20, 30, 48, 788], 25, 418],
    ["x at the window's start", [20, 30, 48, 788], 20, 48],
    ["x beyond the window", [20, 30, 48, 788], 31, 862],
    ["y axis -1.5-1.5, pixels downwards", [-1.5, 1.5, 172, 12], 0, 92],
    ["y at its maximum", [-1.5, 1.5, 172, 12], 1.5, 12],
  ])("maps %s", (_name, [v0, v1, p0, p1], v, px) => {
    const m = pixelMap(v0!, v1!, p0!, p1!)!;
    expect(toPixel(m, v)).toBeCloseTo(px, 9);
    expect(fromPixel(m, px)).toBeCloseTo(v, 9);
  });

  it.each([
    ["an empty window", [5, 5, 0, 100]],
    ["no pixel width", [0, 100, 48, 48]],
    ["a failed conversion", [0, 100, Number.NaN, 700]],
  ])("has no pixel map for %s", (_name, [v0, v1, p0, p1]) =>
    expect(pixelMap(v0!, v1!, p0!, p1!)).toBeNull(),
  );
});

describe("sectors", () => {
  it.each([
    [
      [0, 30, 65],
      [
        [0, 30],
        [30, 65],
        [65, 100],
      ],
    ],
    [
      [30, 65],
      [
        [0, 30],
        [30, 65],
        [65, 100],
      ],
    ],
    [
      [0, 33.2, 66.5, 100],
      [
        [0, 33.2],
        [33.2, 66.5],
        [66.5, 100],
      ],
    ],
    [[], [[0, 100]]],
    [null, [[0, 100]]],
  ])("%j", (starts, bounds) =>
    expect(sectorsFromStarts(starts).map((s) => [s.startPct, s.endPct])).toEqual(bounds),
  );

  it("reads a dipping percent as its running maximum", () => {
    expect(runningMax([50.2, 50.1, 50.4, null, 50.3])).toEqual([50.2, 50.2, 50.4, 50.4, 50.4]);
    // the end of the previous lap in the first samples does not hold the whole lap at 99.98
    expect(runningMax([99.98, 99.99, 0.01, 0.5, 0.4, 1])).toEqual([0, 0, 0.01, 0.5, 0.5, 1]);
    expect(runningMax([95, 96, 97])).toEqual([95, 96, 97]);
  });

  const series = (time: number[], pct: number[]) =>
    ({ time, pct }) as Pick<ChartSeries, "time" | "pct">;
  it("times sectors", () => {
    const s3 = sectorsFromStarts([0, 30, 65]);
    expect(sectorTimes(series([0, 30, 65, 100], [0, 30, 65, 100]), s3)).toEqual([30, 35, 35]);
    expect(sectorTimes(series([5, 95], [0, 100]), sectorsFromStarts([]))).toEqual([90]);
    expect(sectorTimes(series([0, 1], [0]), s3)).toEqual([null, null, null]);
    expect(sectorTimes(series([0, 50, 97], [0, 50, 97]), sectorsFromStarts([0, 50, 98]))).toEqual([
      50,
      47,
      null,
    ]);
    expect(sectorTimes(null, s3)).toEqual([null, null, null]);
  });

  const row = (key: string, times: (number | null)[]): SectorTimeRow => ({
    key,
    label: key,
    color: "#000",
    lapTime: 0,
    driver: "",
    times,
  });
  it("marks best times and deltas to the first row", () => {
    const cells = sectorCells([row("a", [10, 20, null]), row("b", [10, 20.21, 5])], 3);
    expect(cells[0]!.map((c) => c.best)).toEqual([true, true, false]);
    expect(cells[1]!.map((c) => c.best)).toEqual([true, false, true]);
    expect(cells[0]!.every((c) => c.delta === null)).toBe(true);
    expect(cells[1]![1]!.delta).toBeCloseTo(0.21, 9);
    expect(cells[1]![2]!.delta).toBeNull();
  });

  it.each([
    [0.21, "+0.210", "slower"],
    [-0.042, "-0.042", "faster"],
    [0, "-0.000", "even"],
    [0.0004, "+0.000", "even"],
    [0.0006, "+0.001", "slower"],
  ])("delta %s", (d, text, tone) => {
    expect(formatDelta(d)).toBe(text);
    expect(deltaTone(d)).toBe(tone);
  });
});

describe("G-force", () => {
  const glap = (lat: number[], long: number[], pct = lat.map((_, i) => i * 10)): GForceLap => ({
    key: "k",
    color: "#f00",
    pct,
    lat,
    long,
  });
  it.each([
    [0.009, 1, [1]],
    [0.3, 1, [1]],
    [1.0, 1.5, [1]],
    [2.0, 2.5, [1, 2]],
  ])("peak %s gives %s g", (peak, full, rings) => {
    const s = gForceScale([glap([peak], [0])]);
    expect(s.full).toBe(full);
    expect(s.rings).toEqual(rings);
  });
  it("places the ring at 1 g at radius 28 for a 1.5 g scale", () =>
    expect(gForceScale([glap([1], [-1])]).k).toBe(28));

  it.each([
    [-5, 0],
    [100, 2],
    [5, 0],
    [5.01, 1],
    [12, 1],
  ])("nearest to %s is %s", (x, i) => expect(nearestSample([0, 10, 20], x)).toBe(i));

  it("pairs samples by position and moves braking up", () => {
    const lat = { pct: [0, 1, 2, 3], y: [0.5, 0.5, 0.5, 0.5] } as unknown as ChartSeries;
    const lon = { y: [-1, -1] } as unknown as ChartSeries;
    const laps = buildGForceLaps(
      [{ source: "local", md5: "m", lapNumber: 0, color: "#f00" } as PageLap],
      new Map([
        ["LatAccel", new Map([["local:m:0", lat]])],
        ["LongAccel", new Map([["local:m:0", lon]])],
      ]),
    );
    expect(laps[0]!.pct).toEqual([0, 1]);
    expect(dotPosition(laps[0]!, 1, 28)).toEqual({ cx: "64.00", cy: "22.00" });
  });
  it("keeps the laps made from the same series and colour", () => {
    const lap = { source: "local", md5: "m", lapNumber: 0, color: "#f00" } as PageLap;
    const series = (v: number) => ({ pct: [0, 100], y: [v, v] }) as unknown as SeriesData;
    const lat = new Map([["local:m:0", series(1)]]);
    const lon = new Map([["local:m:0", series(2)]]);
    const first = buildGForceLaps(
      [lap],
      new Map([
        ["LatAccel", lat],
        ["LongAccel", lon],
      ]),
    );
    const again = new Map([
      ["LatAccel", new Map(lat)],
      ["LongAccel", new Map(lon)],
      ["Speed", new Map()],
    ]);
    expect(buildGForceLaps([lap], again, first)).toBe(first);
    const recoloured = buildGForceLaps([{ ...lap, color: "#00f" }], again, first);
    expect(recoloured).not.toBe(first);
    expect(recoloured[0]!.color).toBe("#00f");
    const changed = new Map([...again, ["LongAccel", new Map([["local:m:0", series(5)]])]]);
    expect(buildGForceLaps([lap], changed, first)[0]!.long).toEqual([5, 5]);
  });
});

describe("track map", () => {
  const square = (n = 40) =>
    Array.from({ length: n }, (_, i) => {
      const a = (i / n) * 2 * Math.PI;
      return { x: 14.76 + 0.004 * Math.cos(a), y: 47.22 + 0.002 * Math.sin(a) };
    });
  const tl = (points = square()) => ({
    key: "a",
    color: "#f00",
    points,
    pcts: points.map((_, i) => (i / points.length) * 100),
  });

  it("fits and centres, north up at 90, turned without north", () => {
    const up = projectLaps([tl()], 90)[0]!.path;
    const xs = up.map((p) => p.x);
    const ys = up.map((p) => p.y);
    expect(Math.min(...xs)).toBeCloseTo(40, 3);
    expect(Math.max(...xs)).toBeCloseTo(960, 3);
    expect((Math.min(...ys) + Math.max(...ys)) / 2).toBeCloseTo(500, 3);
    // the northernmost point (largest latitude) is at the top with north up
    const north = square().reduce((b, p, i, a) => (p.y > a[b]!.y ? i : b), 0);
    expect(up[north]!.y).toBeCloseTo(Math.min(...ys), 6);
    const none = projectLaps([tl()], null)[0]!.path;
    const zero = projectLaps([tl()], 0)[0]!.path;
    expect(none).toEqual(zero);
    expect(none[north]!.x).toBeCloseTo(Math.max(...none.map((p) => p.x)), 6); // north to the right
  });

  it("flags degenerate GPS", () => {
    expect(
      degenerateGps([
        tl([
          { x: 1, y: 1 },
          { x: 1, y: 1 },
        ]),
      ]),
    ).toBe(true);
    expect(degenerateGps([{ key: "a", color: "", points: [], pcts: [] }])).toBe(true);
    expect(degenerateGps([])).toBe(false);
    expect(degenerateGps([tl()])).toBe(false);
  });

  it("picks within 28 screen pixels and only inside sectors", () => {
    const lap = {
      key: "a",
      color: "",
      path: [
        { x: 100, y: 100 },
        { x: 200, y: 100 },
      ],
      pcts: [10, 20],
    };
    const sectors = sectorsFromStarts([]);
    expect(pickPoint([lap], sectors, { x: 128, y: 100 }, 1)).toMatchObject({ idx: 0, pct: 10 });
    expect(pickPoint([lap], sectors, { x: 129, y: 100 }, 1)).toBeNull();
    expect(pickPoint([lap], sectors, { x: 150, y: 100 }, 0.5)!.idx).toBe(0); // tie keeps the first
    expect(pickPoint([lap], [], { x: 100, y: 100 }, 1)).toBeNull();
    expect(pickPoint([lap], sectorsFromStarts([0, 15]), { x: 200, y: 100 }, 1)!.sectorIndex).toBe(
      1,
    );
  });

  it("zooms the wheel between 0.6 and 12 about the pointer", () => {
    const vp = measureViewport({ left: 0, top: 0, width: 500, height: 500 });
    let view = { zoom: 1, x: 0, y: 0 };
    for (let i = 0; i < 40; i++) view = wheelZoomView(view, vp, 250, 250, -100) ?? view;
    expect(view.zoom).toBe(12);
    expect(wheelZoomView(view, vp, 250, 250, -100)).toBeNull();
    for (let i = 0; i < 40; i++) view = wheelZoomView(view, vp, 250, 250, 100) ?? view;
    expect(view.zoom).toBe(0.6);
    const z = wheelZoomView({ zoom: 1, x: 0, y: 0 }, vp, 100, 100, -100)!;
    // the map point under the pointer stays: (100/sd - x)/zoom = 200
    expect((100 / vp.sd - z.x) / z.zoom).toBeCloseTo(200, 9);
  });

  it("fits a range to 92 % of the panel", () => {
    const vp = measureViewport({ left: 0, top: 0, width: 1000, height: 1000 });
    const lap = {
      key: "a",
      color: "",
      path: [
        { x: 400, y: 400 },
        { x: 500, y: 450 },
        { x: 900, y: 900 },
      ],
      pcts: [1, 2, 3],
    };
    const v = fitView([lap], 1, 2, vp)!;
    expect(v.zoom).toBeCloseTo(9.2, 9);
    expect(v.x).toBeCloseTo(500 - 9.2 * 450, 6);
    expect(v.y).toBeCloseTo(500 - 9.2 * 425, 6);
    expect(fitView([lap], 50, 60, vp)).toBeNull();
  });

  it("splits highlight runs and finds dots", () => {
    const lap = {
      key: "a",
      color: "",
      path: [0, 1, 2, 3, 4].map((x) => ({ x, y: 0 })),
      pcts: [0, 10, 20, 30],
    };
    expect(insideRuns(lap, { startPct: 5, endPct: 25 })).toEqual([
      [
        { x: 1, y: 0 },
        { x: 2, y: 0 },
      ],
    ]);
    expect(dotIndex([0, 10, 20], 15, 3)).toBe(1);
    expect(dotIndex([0, 10, 20], 100, 3)).toBe(2);
    expect(dotIndex([0, 10, 20], -1, 3)).toBe(0);
    expect(dotIndex([], 1, 3)).toBeNull();
  });

  it("combines focus and hover of sectors", () => {
    const s = sectorsFromStarts([0, 30, 65]);
    expect(focusAndHoverRanges(s, 0, 2)).toEqual({
      focusRange: { startPct: 0, endPct: 100 },
      hoverRange: { startPct: 65, endPct: 100 },
    });
    expect(focusAndHoverRanges(s, null, 1)).toEqual({
      focusRange: null,
      hoverRange: { startPct: 30, endPct: 65 },
    });
    expect(focusAndHoverRanges(s, 1, null).focusRange).toEqual({ startPct: 30, endPct: 65 });
  });
});

describe("chart order", () => {
  it("sorts by stored order with the rest in default order", () => {
    expect(shownCharts(["Brake", "Throttle", "Nope"], "drive", [])).toEqual([
      "Brake",
      "Throttle",
      "TimeDelta",
      "Speed",
      "RPM",
      "SteeringWheelAngle",
      "Gear",
      "BrakeABSactive",
    ]);
  });

  it("keeps the slots of charts that are not shown", () => {
    const hidden = ["TimeDelta"];
    const shown = shownCharts(undefined, "drive", hidden);
    const moved = ["Speed", ...shown.filter((n) => n !== "Speed")];
    const order = reorderChannels(undefined, shown, moved);
    expect(order.slice(0, 4)).toEqual(["TimeDelta", "Speed", "Throttle", "Brake"]);
    expect(order.slice(8)).toEqual(shownCharts(undefined, "tyres", []));
    expect(order).toHaveLength(16);
  });
});

describe("lap list and sector rows", () => {
  const lap = (n: number, d: number) => ({
    source: "local",
    partMd5: "m",
    lapNumber: n,
    durationSeconds: d,
  });
  it("sorts fastest first, marks best, gaps and the primary lap", () => {
    const laps = [lap(0, 92), lap(1, 90), lap(2, 90), lap(3, 90.0004)];
    const all = new Set(laps.map((l) => `local:m:${l.lapNumber}`));
    const rows = lapListRows(laps, all);
    expect(rows.map((r) => r.lap.lapNumber)).toEqual([1, 2, 3, 0]);
    expect(rows.map((r) => r.best)).toEqual([true, true, false, false]);
    expect(rows[2]!.gap!.toFixed(3)).toBe("0.000");
    expect(rows.find((r) => r.primary)!.lap.lapNumber).toBe(0);
    const noFirst = new Set([...all].filter((k) => k !== "local:m:0"));
    expect(lapListRows(laps, noFirst).find((r) => r.primary)!.lap.lapNumber).toBe(1);
    const none = lapListRows(laps, new Set());
    expect(none.some((r) => r.primary || r.best || r.gap !== null)).toBe(false);
  });

  it("takes the first loaded variable when Speed is missing and orders by lap time", () => {
    const pl = (n: number, d: number) =>
      ({
        source: "local",
        md5: "m",
        lapNumber: n,
        durationSeconds: d,
        color: "#f00",
        displayName: "x",
      }) as PageLap;
    const s = { time: [0, 10], pct: [0, 100] } as unknown as ChartSeries;
    const rows = buildSectorRows(
      [pl(0, 95), pl(1, 91)],
      new Map([["RPM", new Map([["local:m:0", s]])]]),
      sectorsFromStarts([]),
      (k) => k,
    );
    expect(rows.map((r) => r.key)).toEqual(["local:m:1", "local:m:0"]);
    expect(rows.map((r) => r.times)).toEqual([[null], [10]]);
  });
});

describe("a fair reference: out laps, in laps and incomplete laps", () => {
  const lap = (n: number, d: number, flags: ("OUT_LAP" | "PIT_IN")[] = [], md5 = "m") =>
    ({
      source: "local",
      md5,
      partMd5: md5,
      lapNumber: n,
      durationSeconds: d,
      flags,
      color: "#f00",
      displayName: `${md5}.ibt`,
      driver: "D",
    }) as unknown as PageLap & { partMd5: string };
  const key = (n: number, md5 = "m") => `local:${md5}:${n}`;
  // A 3.55 s out lap, two full laps, an in lap and a lap cut short by the end of the recording.
  const laps = [
    lap(0, 3.55, ["OUT_LAP"]),
    lap(1, 24.2),
    lap(2, 23.98),
    lap(3, 20.1, ["PIT_IN"]),
    lap(4, 9.7),
  ];
  const track = (k: string, pcts: number[]) => ({ key: k, color: "", points: [], pcts });
  const incomplete = incompleteLapKeys([
    track(key(1), [0, 50, 99.9]),
    track(key(2), [0.1, 60, 99.95]),
    track(key(4), [0, 20, 41]),
    track(key(3), []),
  ]);
  const all = new Set(laps.map((l) => key(l.lapNumber)));

  it("judges a lap incomplete by the lap distance its path covers", () => {
    expect([...incomplete]).toEqual([key(4)]);
  });

  it("never makes them the best lap or the default reference; gaps go to the reference", () => {
    const rows = lapListRows(laps, all, { incomplete });
    const byLap = new Map(rows.map((r) => [r.lap.lapNumber, r]));
    expect(rows.filter((r) => r.best).map((r) => r.lap.lapNumber)).toEqual([2]);
    expect(rows.filter((r) => r.reference).map((r) => r.lap.lapNumber)).toEqual([2]);
    expect(rows.map((r) => r.kind)).toEqual(["outLap", "incomplete", "inLap", null, null]);
    expect(byLap.get(1)!.gap!.toFixed(3)).toBe("0.220");
    expect(byLap.get(0)!.gap!.toFixed(3)).toBe("-20.430");
    expect(byLap.get(2)!.gap).toBeNull();
    // The driver's choice moves the gaps; the best lap stays the best.
    const chosen = lapListRows(laps, all, { incomplete, referenceKey: key(1) });
    expect(chosen.find((r) => r.reference)!.lap.lapNumber).toBe(1);
    expect(chosen.find((r) => r.lap.lapNumber === 2)!.gap!.toFixed(3)).toBe("-0.220");
    expect(chosen.find((r) => r.best)!.lap.lapNumber).toBe(2);
  });

  it.each([
    ["default: fastest fair lap", all, null, key(2)],
    ["the driver's choice", all, key(0), key(0)],
    ["a hidden choice falls back", new Set([key(0), key(1)]), key(2), key(1)],
    ["no fair lap shown: the first shown", new Set([key(0), key(3)]), null, key(0)],
    ["nothing shown", new Set<string>(), null, null],
  ])("reference lap: %s", (_n, shown, chosen, want) => {
    const visible = laps.filter((l) => shown.has(key(l.lapNumber)));
    expect(referenceKeyOf(visible, chosen, incomplete)).toBe(want);
  });

  it.each([
    ["a fair primary lap stays", [lap(1, 24.2), lap(2, 23.98)], null, key(1)],
    ["an out-lap primary gives way to the fastest fair lap", laps, null, key(2)],
    ["an incomplete primary gives way", [lap(4, 9.7), lap(1, 24.2)], null, key(1)],
    ["the driver's choice wins", laps, key(3), key(3)],
    ["no fair lap: the primary", [lap(0, 3.55, ["OUT_LAP"])], null, key(0)],
  ])("delta reference: %s", (_n, list, chosen, want) => {
    expect(deltaMainKey(list, chosen, incomplete)).toBe(want);
  });

  it("keeps the out lap's sector times out of the best marks and puts the reference first", () => {
    const s = (time: number[]) => ({ time, pct: [0, 40, 100] }) as unknown as ChartSeries;
    const seriesMap = new Map([
      [
        "Speed",
        new Map([
          [key(0), s([0, 0.004, 3.55])],
          [key(1), s([0, 10, 24.2])],
          [key(2), s([0, 10.1, 23.98])],
        ]),
      ],
    ]);
    const rows = buildSectorRows(
      laps.slice(0, 3),
      seriesMap,
      sectorsFromStarts([0, 40]),
      (k, o) => `${k} ${o?.count}`,
      { incomplete, referenceKey: key(2) },
    );
    expect(rows.map((r) => r.key)).toEqual([key(2), key(0), key(1)]);
    const cells = sectorCells(rows, 2);
    // S1: 10.0 of lap 2 is best, not the out lap's 0.004; S2: 13.88 of lap 3.
    expect(cells.map((c) => c[0]!.best)).toEqual([false, false, true]);
    expect(cells.map((c) => c[1]!.best)).toEqual([true, false, false]);
    expect(cells[2]![0]!.delta!.toFixed(3)).toBe("-0.100");
  });
});

describe("laps of one number from two drivers or files", () => {
  const t = (k: string, o?: Record<string, unknown>) =>
    k === "library.lap" ? `Lap ${o?.count}` : k;
  const lap = (n: number, md5: string, driver: string, fileName: string) =>
    ({ source: "local", md5, lapNumber: n, durationSeconds: 90, driver, fileName }) as PageLap;

  it.each([
    [
      "different drivers",
      [lap(2, "a", "Ann", "x"), lap(2, "b", "Ben", "y"), lap(3, "c", "Ann", "x")],
      ["Lap 3 · Ann", "Lap 3 · Ben", "Lap 4"],
    ],
    [
      "one driver, two files",
      [lap(2, "a", "Ann", "x"), lap(2, "b", "Ann", "y")],
      ["Lap 3 · x", "Lap 3 · y"],
    ],
    [
      "one driver, one file name",
      [lap(2, "a", "Ann", "x"), lap(2, "b", "Ann", "x")],
      ["Lap 3 · Ann · x #1", "Lap 3 · Ann · x #2"],
    ],
  ])("%s", (_n, laps, want) => {
    const labels = lapLabels(laps, t);
    expect(laps.map((l) => labels.get(`local:${l.md5}:${l.lapNumber}`))).toEqual(want);
    // The chart lines (tooltips) and the sector table's heads carry them.
    const lines = buildChartLines(laps, new Map(), new Map(), t, labels);
    expect(lines.Speed!.map((l) => l.label)).toEqual(want);
    expect(lines.TireTempLF![0]!.label).toBe(`${want[0]} · analysis.tireLeft`);
    const rows = buildSectorRows(laps, new Map(), sectorsFromStarts([]), t, { labels });
    expect(rows.map((r) => r.label).sort()).toEqual([...want].sort());
  });
});

it.each([
  [{ source: "local", fileKey: "/t/session-a.ibt", displayName: "x" }, "session-a"],
  [{ source: "local", fileKey: "C:\\t\\b.IBT", displayName: "x" }, "b"],
  [{ source: "server", fileKey: "17", displayName: "Evening race" }, "Evening race"],
  [
    {
      source: "local",
      fileKey: "/t/mercedesamggt4_redbullring 2024-11-03 15-12-44.ibt",
      displayName: "x",
    },
    "mercedesam…-03 15-12-44",
  ],
])("short file name of %o", (lap, want) => expect(shortFileName(lap)).toBe(want));

describe("stored preferences", () => {
  it.each([
    ["not an object", [1], {}],
    ["wrong shapes dropped", { xRange: [0, "x"], hiddenChannels: "Gear", leftPct: 140 }, {}],
    ["range out of bounds", { xRange: [-1, 50] }, {}],
    [
      "valid kept",
      {
        xRange: [12.5, 40],
        hiddenChannels: ["Gear"],
        chartHeights: { Speed: 200, Bad: "x" },
        leftPct: 30,
      },
      { xRange: [12.5, 40], hiddenChannels: ["Gear"], chartHeights: { Speed: 200 }, leftPct: 30 },
    ],
    ["null range", { xRange: null }, { xRange: null }],
  ])("%s", (_n, raw, out) => expect(validatePrefs(raw)).toEqual(out));
});

describe("loader", () => {
  it("sends N analyze, then maps, 25·N series and N deltas; a failure keeps the table", async () => {
    const { AnalysisLoader } = await import("./loader");
    const calls: string[] = [];
    let failAnalyze = false;
    const file = (key: string) =>
      ({ filePath: key, trackSectors: [0, 40], laps: [{ lapNumber: 2 }] }) as never;
    const series = { x: [1], y: [2], pct: [0], time: [0] } as unknown as ChartSeries;
    const cmd = {
      analyzeBytes: async (_b: Uint8Array, key: string) => {
        calls.push(`analyze ${key}`);
        if (failAnalyze) throw "bad";
        return file(key);
      },
      extractTrackMap: async () => (calls.push("map"), series),
      extractSeries: async (_f: unknown, _l: unknown, v: string, unit: string) => (
        calls.push(`series ${v} ${unit}`),
        series
      ),
      extractDelta: async () => (calls.push("delta"), series),
    };
    const loader = new AnalysisLoader(cmd);
    const pl = (md5: string) =>
      ({ source: "local", md5, bytes: new Uint8Array(), lapNumber: 2, color: "#f00" }) as PageLap;
    const laps = [pl("a"), pl("b")];
    loader.update(laps, []);
    await new Promise((r) => setTimeout(r, 0));
    const count = (p: string) => calls.filter((c) => c.startsWith(p)).length;
    expect(count("analyze")).toBe(2);
    expect(count("map")).toBe(2);
    // the 25 variables of both laps, and the primary lap's distance for the track's length
    expect(count("series")).toBe(51);
    expect(calls.filter((c) => c === "series LapDist ")).toHaveLength(1);
    expect(count("delta")).toBe(2);
    // paths and deltas, which the first drawn charts need, are asked for before the series
    const first = (p: string) => calls.findIndex((c) => c.startsWith(p) && c !== "series LapDist ");
    expect(first("map")).toBeLessThan(first("delta"));
    expect(first("delta")).toBeLessThan(first("series"));
    expect(calls).toContain("series Speed ");
    expect(calls).toContain("series LFspeed km/h");
    const s = loader.store.state;
    expect(s.sectors.map((x) => x.name)).toEqual(["S1", "S2"]);
    expect(s.seriesMap.get("Speed")!.size).toBe(2);
    expect(s.loadingData).toBe(false);
    // a failing re-run keeps the earlier table
    failAnalyze = true;
    loader.update([pl("a"), pl("b")], []);
    await new Promise((r) => setTimeout(r, 0));
    expect(loader.store.state.table.size).toBe(2);
    // options arriving run only the series again, with their units
    calls.length = 0;
    loader.update(loader["laps"] as PageLap[], [
      {
        varName: "Speed",
        unit: "km/h",
        displayName: "Speed",
        isTrackMap: false,
        primaryColor: "#FF9800",
      },
    ]);
    await new Promise((r) => setTimeout(r, 0));
    expect(count("series")).toBe(50);
    expect(count("analyze") + count("map") + count("delta")).toBe(0);
    expect(calls).toContain("series Speed km/h");
    vi.restoreAllMocks();
  });

  it("asks for the drive view's series first and publishes them before the tyre view's", async () => {
    const { AnalysisLoader } = await import("./loader");
    let releaseDrive: () => void = () => {};
    const drive = new Promise<void>((r) => (releaseDrive = r));
    let releaseTyres: () => void = () => {};
    const tyres = new Promise<void>((r) => (releaseTyres = r));
    const series = { x: [1], y: [2], pct: [0], time: [0] } as unknown as ChartSeries;
    const asked: string[] = [];
    const cmd = {
      analyzeBytes: async (_b: Uint8Array, key: string) =>
        ({ filePath: key, trackSectors: [], laps: [{ lapNumber: 0 }] }) as never,
      extractTrackMap: async () => series,
      extractSeries: async (_f: unknown, _l: unknown, v: string) => {
        if (v === "LapDist") return series;
        asked.push(v);
        await (/temp|speed$/.test(v) ? tyres : drive);
        return series;
      },
      extractDelta: async () => series,
    };
    const loader = new AnalysisLoader(cmd);
    const pl = (md5: string) =>
      ({ source: "local", md5, bytes: new Uint8Array(), lapNumber: 0, color: "#f00" }) as PageLap;
    loader.update([pl("a"), pl("b")], []);
    await new Promise((r) => setTimeout(r, 0));
    // Everything at once, in order: the 18 calls of the drive view and the G-force plot lead.
    expect(asked.length).toBe(50);
    expect(asked.slice(0, 18).some((v) => /temp|speed$/.test(v))).toBe(false);
    expect(asked.slice(18).every((v) => /temp|speed$/.test(v))).toBe(true);
    expect(loader.store.state.seriesMap.size).toBe(0);
    releaseDrive();
    await new Promise((r) => setTimeout(r, 0));
    const early = loader.store.state.seriesMap;
    expect([...early.keys()]).toEqual([
      "Throttle",
      "Brake",
      "Speed",
      "RPM",
      "SteeringWheelAngle",
      "Gear",
      "BrakeABSactive",
      "LatAccel",
      "LongAccel",
    ]);
    expect(early.get("LongAccel")!.size).toBe(2);
    releaseTyres();
    await new Promise((r) => setTimeout(r, 0));
    const all = loader.store.state.seriesMap;
    expect(all.size).toBe(25);
    expect(all.get("RRspeed")!.size).toBe(2);
    // the early table is a table of its own, not the final one filled in
    expect(early.size).toBe(9);
    expect(all).not.toBe(early);
  });

  it("measures the deltas against a fair lap and asks again for them alone on a new choice", async () => {
    const { AnalysisLoader } = await import("./loader");
    const mains: string[] = [];
    const series = (pct: number[]) => ({ x: [], y: [], pct, time: [] }) as unknown as ChartSeries;
    const loader = new AnalysisLoader({
      analyzeBytes: async (_b: Uint8Array, key: string) =>
        ({ filePath: key, trackSectors: [], laps: [{ lapNumber: 1 }] }) as never,
      // the primary lap's path stops at 40 %: it is incomplete
      extractTrackMap: async (f: { filePath: string }) =>
        series(f.filePath === "mem:a" ? [0, 40] : [0, 99.9]) as never,
      extractSeries: async () => series([]) as never,
      extractDelta: async (_f: unknown, _l: unknown, main: { filePath: string }) => (
        mains.push(main.filePath),
        series([])
      ),
    });
    const pl = (md5: string, d: number) =>
      ({
        source: "local",
        md5,
        bytes: new Uint8Array(),
        lapNumber: 1,
        durationSeconds: d,
        flags: [],
      }) as unknown as PageLap;
    const laps = [pl("a", 50), pl("b", 92), pl("c", 91)];
    const options: never[] = [];
    loader.update(laps, options);
    await new Promise((r) => setTimeout(r, 0));
    // first against the primary lap, then, its path known to be incomplete, against the fastest
    expect(mains.slice(-3)).toEqual(["mem:c", "mem:c", "mem:c"]);
    expect(loader.store.state.deltaMainKey).toBe("local:c:1");
    mains.length = 0;
    loader.update(laps, options, "local:b:1");
    expect(loader.store.state.loadingData).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(mains).toEqual(["mem:b", "mem:b", "mem:b"]);
    expect(loader.store.state.deltaMainKey).toBe("local:b:1");
  });

  it("counts as loading for laps it has not been handed yet", async () => {
    const { AnalysisLoader } = await import("./loader");
    const series = { x: [], y: [], pct: [], time: [] } as unknown as ChartSeries;
    const loader = new AnalysisLoader({
      analyzeBytes: async (_b: Uint8Array, key: string) =>
        ({ filePath: key, trackSectors: [], laps: [{ lapNumber: 0 }] }) as never,
      extractTrackMap: async () => series,
      extractSeries: async () => series,
      extractDelta: async () => series,
    });
    const laps = [{ source: "local", md5: "a", bytes: new Uint8Array(), lapNumber: 0 } as PageLap];
    expect(loader.loadingFor([])).toBe(false);
    expect(loader.loadingFor(laps)).toBe(true);
    loader.update(laps, []);
    expect(loader.loadingFor(laps)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(loader.loadingFor(laps)).toBe(false);
    expect(loader.loadingFor([...laps])).toBe(true);
  });

  it("drops the results of a cancelled run", async () => {
    const { AnalysisLoader } = await import("./loader");
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const cmd = {
      analyzeBytes: async (_b: Uint8Array, key: string) => {
        await gate;
        return { filePath: key, trackSectors: [], laps: [{ lapNumber: 0 }] } as never;
      },
      extractTrackMap: async () => ({ x: [], y: [], pct: [] }) as never,
      extractSeries: async () => ({ x: [], y: [], pct: [], time: [] }) as never,
      extractDelta: async () => ({ x: [], y: [] }) as never,
    };
    const loader = new AnalysisLoader(cmd);
    loader.update(
      [{ source: "local", md5: "a", bytes: new Uint8Array(), lapNumber: 0 } as PageLap],
      [],
    );
    loader.dispose();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(loader.store.state.table.size).toBe(0);
  });
});
