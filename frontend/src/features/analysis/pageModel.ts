// What the analysis page builds from the analyzer's laps and the loaded data: PageLaps and their
// keys, the chart catalogue with its views and order, the chart lines, the sector rows and the
// G-force laps.

import type { NumberList, SeriesData } from "../../commands";
import { lapLabel, type Translate } from "../../format";
import type { ChannelOption, LapFlag } from "../../records";
import type { AnalyzerLap } from "../analyzer";
import { NO_POINTS, type ChartLine, type LinePoints, type YAxisMode } from "./chartModel";
import type { GForceLap } from "./gforce";
import { runningMax, sectorTimes, type LapSector, type SectorTimeRow } from "./sectors";
import type { TrackLap } from "./trackMapModel";

export interface PageLap {
  source: "local" | "server";
  md5: string;
  bytes: Uint8Array;
  lapNumber: number;
  displayName: string;
  displayText: string;
  driver: string;
  // A short name of the lap's file (local) or record (cloud), to tell laps of one number apart.
  fileName: string;
  durationSeconds: number;
  tickRate: number;
  color: string;
  flags: readonly LapFlag[];
  priority: number;
}

export function lapKey(
  lap: { source: string; lapNumber: number } & ({ md5: string } | { partMd5?: string }),
): string {
  const md5 = "md5" in lap ? lap.md5 : (lap.partMd5 ?? "");
  return `${lap.source}:${md5}:${lap.lapNumber}`;
}

// A local lap's file name without its folder and ".ibt"; a cloud lap's record name. Long names
// keep their start and their end (where recordings carry their date and time).
export function shortFileName(lap: { source: string; fileKey: string; displayName: string }) {
  const name =
    lap.source === "local"
      ? (lap.fileKey.split(/[\\/]/).pop() ?? lap.fileKey).replace(/\.ibt$/i, "")
      : lap.displayName;
  return name.length > 24 ? `${name.slice(0, 10)}…${name.slice(-12)}` : name;
}

export function toPageLaps(laps: readonly AnalyzerLap[]): PageLap[] {
  return laps.map((l, i) => ({
    source: l.source,
    md5: l.partMd5 ?? "",
    bytes: l.bytes ?? new Uint8Array(),
    lapNumber: l.lapNumber,
    displayName: l.displayName,
    displayText: l.displayText,
    driver: l.driver,
    fileName: shortFileName(l),
    durationSeconds: l.durationSeconds,
    tickRate: l.tickRate,
    color: l.color,
    flags: l.flags,
    priority: i + 1,
  }));
}

export type View = "drive" | "tyres";

export interface ChartChannel {
  name: string;
  view: View;
  mode: YAxisMode;
  // A fixed title (i18n key), unit and colour; absent: from the channel options.
  titleKey?: string;
  unit?: string;
  color?: string;
  variables: string[];
}

const tyre = (corner: "LF" | "RF" | "LR" | "RR", color: string): ChartChannel => ({
  name: `TireTemp${corner}`,
  view: "tyres",
  mode: "temp",
  titleKey: `analysis.tireTemp${corner}`,
  unit: "°C",
  color,
  variables: [`${corner}tempL`, `${corner}tempM`, `${corner}tempR`],
});
const wheel = (corner: "LF" | "RF" | "LR" | "RR", color: string): ChartChannel => ({
  name: `${corner}speed`,
  view: "tyres",
  mode: "speed",
  titleKey: `analysis.wheelSpeed${corner}`,
  unit: "km/h",
  color,
  variables: [`${corner}speed`],
});
const option = (name: string, mode: YAxisMode): ChartChannel => ({
  name,
  view: "drive",
  mode,
  variables: [name],
});

export const CHART_CHANNELS: readonly ChartChannel[] = [
  {
    name: "TimeDelta",
    view: "drive",
    mode: "delta",
    titleKey: "analysis.channelDelta",
    unit: "s",
    color: "#26A69A",
    variables: [],
  },
  option("Throttle", "percent"),
  option("Brake", "percent"),
  option("Speed", "speed"),
  option("RPM", "rpm"),
  option("SteeringWheelAngle", "angle"),
  option("Gear", "gear"),
  option("BrakeABSactive", "flag"),
  tyre("LF", "#F44336"),
  tyre("RF", "#FFB300"),
  tyre("LR", "#2196F3"),
  tyre("RR", "#4CAF50"),
  wheel("LF", "#F44336"),
  wheel("RF", "#FFB300"),
  wheel("LR", "#2196F3"),
  wheel("RR", "#4CAF50"),
];

export const GFORCE_CHANNEL = {
  name: "GForce",
  titleKey: "analysis.gForce",
  unit: "g",
  color: "#26C6DA",
};

export const LOADED_VARIABLES = [
  "Throttle",
  "Brake",
  "Speed",
  "RPM",
  "SteeringWheelAngle",
  "Gear",
  "BrakeABSactive",
  "LatAccel",
  "LongAccel",
  "LFtempL",
  "LFtempM",
  "LFtempR",
  "RFtempL",
  "RFtempM",
  "RFtempR",
  "LRtempL",
  "LRtempM",
  "LRtempR",
  "RRtempL",
  "RRtempM",
  "RRtempR",
  "LFspeed",
  "RFspeed",
  "LRspeed",
  "RRspeed",
] as const;

const WHEEL_SPEEDS = new Set(["LFspeed", "RFspeed", "LRspeed", "RRspeed"]);

export function variableUnit(variable: string, options: readonly ChannelOption[]): string {
  const opt = options.find((o) => o.varName === variable);
  if (opt) return opt.unit;
  return WHEEL_SPEEDS.has(variable) ? "km/h" : "";
}

export interface ChannelLook {
  title: string;
  unit: string;
  color: string;
}

export function channelLook(
  channel: ChartChannel,
  options: readonly ChannelOption[],
  t: Translate,
): ChannelLook {
  if (channel.titleKey)
    return {
      title: t(channel.titleKey),
      unit: channel.unit ?? "",
      color: channel.color ?? "#4CAF50",
    };
  const opt = options.find((o) => o.varName === channel.name);
  return opt
    ? { title: opt.displayName, unit: opt.unit, color: opt.primaryColor }
    : { title: channel.name, unit: "", color: "#4CAF50" };
}

export function orderedChannels(order: readonly string[] | undefined): ChartChannel[] {
  const pos = new Map<string, number>();
  (order ?? []).forEach((n, i) => {
    if (!pos.has(n)) pos.set(n, i);
  });
  return CHART_CHANNELS.map((c, i) => ({ c, i, p: pos.get(c.name) }))
    .sort((a, b) => {
      if (a.p !== undefined && b.p !== undefined) return a.p - b.p;
      if (a.p !== undefined) return -1;
      if (b.p !== undefined) return 1;
      return a.i - b.i;
    })
    .map((e) => e.c);
}

export function shownCharts(
  order: readonly string[] | undefined,
  view: View,
  hidden: readonly string[] | undefined,
): string[] {
  const h = new Set(hidden ?? []);
  return orderedChannels(order)
    .filter((c) => c.view === view && !h.has(c.name))
    .map((c) => c.name);
}

// The 16 names after the shown charts were reordered: every slot of a shown chart takes the next
// name of the new order; the other slots keep theirs.
export function reorderChannels(
  order: readonly string[] | undefined,
  shown: readonly string[],
  newShown: readonly string[],
): string[] {
  const shownSet = new Set(shown);
  const queue = [...newShown];
  return orderedChannels(order).map((c) =>
    shownSet.has(c.name) ? (queue.shift() ?? c.name) : c.name,
  );
}

export function toggleName(list: readonly string[] | undefined, name: string): string[] {
  const l = list ?? [];
  return l.includes(name) ? l.filter((n) => n !== name) : [...l, name];
}

// The first n values of a list, as a plain list.
function firstOf(list: NumberList, n: number): (number | null)[] {
  const out = new Array<number | null>(n);
  for (let i = 0; i < n; i++) out[i] = list[i] ?? null;
  return out;
}

function pairs(ts: NumberList, vs: NumberList): LinePoints {
  const n = Math.min(ts.length, vs.length);
  // Lap percent may step back near the line; the chart's lookups need it non-decreasing.
  const mono = runningMax(ts, n);
  const t = new Float64Array(n);
  const v = new Float64Array(n);
  let k = 0;
  for (let i = 0; i < n; i++) {
    const at = mono[i]!;
    if (!Number.isFinite(at)) continue;
    const value = vs[i];
    t[k] = at;
    v[k] = typeof value === "number" ? value : NaN;
    k++;
  }
  return k === n ? { t, v } : { t: t.slice(0, k), v: v.slice(0, k) };
}

export type SeriesMap = Map<string, Map<string, SeriesData>>;
export type DeltaMap = Map<string, SeriesData>;

const TYRE_STYLE = [
  { suffix: "analysis.tireLeft", opacity: 1, width: 2 },
  { suffix: "analysis.tireMiddle", opacity: 0.62, width: 1.5 },
  { suffix: "analysis.tireRight", opacity: 0.38, width: 1.1 },
];

export type ChartLines = Record<string, ChartLine[]>;

// The series each built line was made from (none: a line without data), so that a later build
// can tell a line whose inputs are unchanged.
const lineSources = new WeakMap<ChartLine, SeriesData | null>();

// The line made from these inputs: `before` itself when it was made from the same ones, so that
// its points are not paired again and a chart given the same list draws nothing anew.
function lineOf(
  line: Omit<ChartLine, "data">,
  source: SeriesData | undefined,
  points: (s: SeriesData) => LinePoints,
  before: ChartLine | undefined,
): ChartLine {
  const from = source ?? null;
  if (
    before &&
    lineSources.get(before) === from &&
    before.key === line.key &&
    before.label === line.label &&
    before.color === line.color &&
    before.opacity === line.opacity &&
    before.width === line.width
  )
    return before;
  const made: ChartLine = { ...line, data: from ? points(from) : NO_POINTS };
  lineSources.set(made, from);
  return made;
}

// Every chart's lines. With `previous` (the last build), each line and each chart's list whose
// inputs are unchanged is the one built before: the page's loads publish their answers in
// steps, and a chart whose own data did not change is then left as it is.
export function buildChartLines(
  visible: readonly PageLap[],
  seriesMap: SeriesMap,
  deltaMap: DeltaMap,
  t: Translate,
  labels: ReadonlyMap<string, string> = lapLabels(visible, t),
  previous?: ChartLines,
): ChartLines {
  const out: ChartLines = {};
  const byValue = (s: SeriesData) => pairs(s.pct, s.y);
  for (const ch of CHART_CHANNELS) {
    const before = previous?.[ch.name] ?? [];
    const lines: ChartLine[] = [];
    const next = (
      line: Omit<ChartLine, "data">,
      source: SeriesData | undefined,
      points = byValue,
    ) => lines.push(lineOf(line, source, points, before[lines.length]));
    for (const lap of visible) {
      const key = lapKey(lap);
      const label = labels.get(key) ?? lapLabel(t, lap.lapNumber);
      if (ch.name === "TimeDelta") {
        next({ key: `${key}::TimeDelta`, label, color: lap.color }, deltaMap.get(key), (d) =>
          pairs(d.x, d.y),
        );
      } else if (ch.variables.length === 3) {
        ch.variables.forEach((v, i) => {
          const style = TYRE_STYLE[i]!;
          next(
            {
              key: `${key}::${v}`,
              label: `${label} · ${t(style.suffix)}`,
              color: lap.color,
              opacity: style.opacity,
              width: style.width,
            },
            seriesMap.get(v)?.get(key),
          );
        });
      } else {
        next(
          { key: `${key}::${ch.name}`, label, color: lap.color },
          seriesMap.get(ch.variables[0]!)?.get(key),
        );
      }
    }
    const same = lines.length === before.length && lines.every((l, i) => l === before[i]);
    out[ch.name] = same ? before : lines;
  }
  return out;
}

// The sector table's rows: the reference lap first (the others are measured against it), then
// the others fastest first. A lap that is no fair yardstick (out lap, in lap, incomplete) is
// marked so that its times are never taken as a sector's best.
export function buildSectorRows(
  visible: readonly PageLap[],
  seriesMap: SeriesMap,
  sectors: readonly LapSector[],
  t: Translate,
  {
    labels = lapLabels(visible, t),
    incomplete = new Set<string>(),
    referenceKey = referenceKeyOf(visible, null, incomplete),
  }: {
    labels?: ReadonlyMap<string, string>;
    incomplete?: ReadonlySet<string>;
    referenceKey?: string | null;
  } = {},
): SectorTimeRow[] {
  const source = seriesMap.get("Speed") ?? seriesMap.values().next().value;
  const rows = visible.map((lap) => ({
    key: lapKey(lap),
    label: labels.get(lapKey(lap)) ?? lapLabel(t, lap.lapNumber),
    color: lap.color,
    lapTime: lap.durationSeconds,
    driver: lap.displayName,
    times: sectorTimes(source?.get(lapKey(lap)), sectors),
    clean: lapKind(lap, incomplete) === null,
  }));
  const rank = (r: SectorTimeRow) => (r.key === referenceKey ? 0 : 1);
  return rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => rank(a.r) - rank(b.r) || a.r.lapTime - b.r.lapTime || a.i - b.i)
    .map((e) => e.r);
}

// The LatAccel and LongAccel series each G-force lap was made from.
const gForceSources = new WeakMap<GForceLap, [SeriesData, SeriesData]>();

// The G-force plot's laps. With `previous` (the last build), a lap made from the same series in
// the same colour is the one built before, and so is the whole list when nothing changed.
export function buildGForceLaps(
  visible: readonly PageLap[],
  seriesMap: SeriesMap,
  previous: readonly GForceLap[] = [],
): GForceLap[] {
  const lat = seriesMap.get("LatAccel");
  const lon = seriesMap.get("LongAccel");
  if (!lat || !lon) return [];
  const out: GForceLap[] = [];
  for (const lap of visible) {
    const key = lapKey(lap);
    const a = lat.get(key);
    const b = lon.get(key);
    if (!a || !b) continue;
    const n = Math.min(a.pct.length, a.y.length, b.y.length);
    if (n === 0) continue;
    const before = previous[out.length];
    const from = before && gForceSources.get(before);
    if (
      before &&
      from?.[0] === a &&
      from[1] === b &&
      before.key === key &&
      before.color === lap.color
    ) {
      out.push(before);
      continue;
    }
    const made: GForceLap = {
      key,
      color: lap.color,
      pct: runningMax(a.pct, n),
      lat: firstOf(a.y, n),
      long: firstOf(b.y, n),
    };
    gForceSources.set(made, [a, b]);
    out.push(made);
  }
  const same = out.length === previous.length && out.every((l, i) => l === previous[i]);
  return same ? (previous as GForceLap[]) : out;
}

// The lap list: fastest first, best time, primary mark, the reference lap and the gap to it.
export interface LapListRow<L> {
  lap: L;
  key: string;
  visible: boolean;
  primary: boolean;
  best: boolean;
  reference: boolean;
  kind: LapKind | null;
  gap: number | null;
}

// Best is the fastest visible lap that is a fair yardstick; the gaps are measured against the
// reference lap (by default that best lap).
export function lapListRows<L extends Keyed>(
  laps: readonly L[],
  visibleKeys: ReadonlySet<string>,
  {
    incomplete = new Set<string>(),
    referenceKey,
  }: { incomplete?: ReadonlySet<string>; referenceKey?: string | null } = {},
): LapListRow<L>[] {
  const keyed = laps.map((lap, i) => ({ lap, i, key: lapKey(lap) }));
  const visible = keyed.filter((e) => visibleKeys.has(e.key));
  const clean = visible.filter((e) => lapKind(e.lap, incomplete) === null);
  const best = clean.length > 0 ? Math.min(...clean.map((e) => e.lap.durationSeconds)) : null;
  const primaryKey = visible[0]?.key ?? null;
  const refKey =
    referenceKey !== undefined
      ? referenceKey
      : referenceKeyOf(
          visible.map((e) => e.lap),
          null,
          incomplete,
        );
  const ref = visible.find((e) => e.key === refKey) ?? null;
  return [...keyed]
    .sort((a, b) => a.lap.durationSeconds - b.lap.durationSeconds || a.i - b.i)
    .map(({ lap, key }) => {
      const isVisible = visibleKeys.has(key);
      const kind = lapKind(lap, incomplete);
      const isBest = isVisible && kind === null && best !== null && !(lap.durationSeconds > best);
      return {
        lap,
        key,
        visible: isVisible,
        primary: key === primaryKey,
        best: isBest,
        reference: ref !== null && key === ref.key,
        kind,
        gap:
          isVisible &&
          ref !== null &&
          key !== ref.key &&
          lap.durationSeconds !== ref.lap.durationSeconds
            ? lap.durationSeconds - ref.lap.durationSeconds
            : null,
      };
    });
}

// --- which lap is a fair yardstick, and which lap is which ---

// Why a lap is no fair yardstick for the others: the out lap and the in lap as the lap scan
// flags them, and a lap whose lap distance does not cover the lap (the recording stopped or
// started within it).
export type LapKind = "outLap" | "inLap" | "incomplete";

// A lap whose lap percent spans less than this is incomplete.
export const COMPLETE_SPAN = 90;

// The keys of the laps whose loaded path (lap percent per point, made non-decreasing) covers
// less than COMPLETE_SPAN of the lap. A lap without lap percent is not judged.
export function incompleteLapKeys(trackLaps: readonly TrackLap[]): Set<string> {
  const out = new Set<string>();
  for (const l of trackLaps) {
    const n = l.pcts.length;
    if (n > 0 && l.pcts[n - 1]! - l.pcts[0]! < COMPLETE_SPAN) out.add(l.key);
  }
  return out;
}

interface RankedLap {
  source: string;
  lapNumber: number;
  durationSeconds: number;
  flags?: readonly LapFlag[];
}

type Keyed = RankedLap & ({ md5: string } | { partMd5?: string });

export function lapKind(lap: Keyed, incomplete: ReadonlySet<string>): LapKind | null {
  if (lap.flags?.includes("OUT_LAP")) return "outLap";
  if (lap.flags?.includes("PIT_IN")) return "inLap";
  if (incomplete.has(lapKey(lap))) return "incomplete";
  return null;
}

// The fastest of the laps that is a fair yardstick (the earliest on a tie); null when none is.
export function fastestCleanKey(laps: readonly Keyed[], incomplete: ReadonlySet<string>) {
  let best: Keyed | null = null;
  for (const l of laps)
    if (
      lapKind(l, incomplete) === null &&
      (best === null || l.durationSeconds < best.durationSeconds)
    )
      best = l;
  return best ? lapKey(best) : null;
}

// The lap the shown laps are measured against (gaps, sector deltas): the driver's choice while
// it is shown, else the fastest shown lap that is a fair yardstick, else the first shown lap.
export function referenceKeyOf(
  visible: readonly Keyed[],
  chosen: string | null,
  incomplete: ReadonlySet<string>,
): string | null {
  if (chosen !== null && visible.some((l) => lapKey(l) === chosen)) return chosen;
  return fastestCleanKey(visible, incomplete) ?? (visible[0] ? lapKey(visible[0]) : null);
}

// The lap the time deltas are computed against: the driver's choice, else the primary lap when
// it is a fair yardstick, else the fastest lap that is one, else the primary lap. Hidden laps
// count: hiding a lap does not move the deltas.
export function deltaMainKey(
  laps: readonly Keyed[],
  chosen: string | null,
  incomplete: ReadonlySet<string>,
): string | null {
  if (chosen !== null && laps.some((l) => lapKey(l) === chosen)) return chosen;
  const primary = laps[0];
  if (!primary) return null;
  if (lapKind(primary, incomplete) === null) return lapKey(primary);
  return fastestCleanKey(laps, incomplete) ?? lapKey(primary);
}

// Each lap's label, "Lap {{count}}"; where two laps share it, the driver follows it, or, where
// their drivers are the same too, the file's name (and, as a last resort, the lap's position).
export function lapLabels(
  laps: readonly (Keyed & { driver?: string; fileName?: string })[],
  t: Translate,
): Map<string, string> {
  const base = laps.map((l) => lapLabel(t, l.lapNumber));
  const out = new Map<string, string>();
  const groups = new Map<string, number[]>();
  base.forEach((b, i) => groups.set(b, [...(groups.get(b) ?? []), i]));
  for (const [label, members] of groups) {
    if (members.length === 1) {
      out.set(lapKey(laps[members[0]!]!), label);
      continue;
    }
    const drivers = new Set(members.map((i) => laps[i]!.driver ?? ""));
    const names = new Set(members.map((i) => laps[i]!.fileName ?? ""));
    const extra = (i: number) => {
      const l = laps[i]!;
      if (drivers.size === members.length) return l.driver || "—";
      if (names.size === members.length) return l.fileName || "—";
      return [l.driver, l.fileName].filter(Boolean).join(" · ") + ` #${i + 1}`;
    };
    for (const i of members) out.set(lapKey(laps[i]!), `${label} · ${extra(i)}`);
  }
  return out;
}
