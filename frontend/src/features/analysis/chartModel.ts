// The chart line model and the arithmetic of the analysis charts: y-axis ranges by mode, the
// value of a line at a lap percent, wheel zoom, drag pan, frame resize and tooltip placement.

export interface ChartPoint {
  t: number;
  v: number;
}

// A line's points as two columns of equal length: `t` ascending (equal values may follow each
// other), `v` NaN where the line has no value. Columns rather than one object per point: a page
// of five two-minute laps holds about a million points.
export interface LinePoints {
  t: Float64Array;
  v: Float64Array;
}

export interface ChartLine {
  key: string;
  label: string;
  color: string;
  opacity?: number;
  width?: number;
  data: LinePoints;
}

export function linePoints(points: readonly ChartPoint[]): LinePoints {
  const t = new Float64Array(points.length);
  const v = new Float64Array(points.length);
  points.forEach((p, i) => {
    t[i] = p.t;
    v[i] = p.v;
  });
  return { t, v };
}

export const NO_POINTS: LinePoints = { t: new Float64Array(0), v: new Float64Array(0) };

// The points as the chart library takes them: one flat array t0, v0, t1, v1, … (NaN breaks the
// line as null would).
export function interleaved(data: LinePoints): Float64Array {
  const n = data.t.length;
  const out = new Float64Array(n * 2);
  for (let i = 0; i < n; i++) {
    out[2 * i] = data.t[i]!;
    out[2 * i + 1] = data.v[i]!;
  }
  return out;
}

export type YAxisMode =
  "auto" | "percent" | "speed" | "rpm" | "delta" | "angle" | "gear" | "flag" | "temp";

export type XRange = [number, number];

export const GRID = { left: 48, right: 12, top: 12, bottom: 28 } as const;
// Below a chart without x labels (every chart but the bottom one) only a little air is kept.
export const GRID_BOTTOM_BARE = 8;
export const MIN_SPAN = 1;
export const MAX_SPAN = 100;
export const FRAME_MIN = 120;
export const FRAME_MAX = 720;
export const DEFAULT_LINE_WIDTH = 1.6;

export interface YRange {
  min: number;
  max: number;
  interval?: number;
}

const MODES = new Set<string>([
  "auto",
  "percent",
  "speed",
  "rpm",
  "delta",
  "angle",
  "gear",
  "flag",
  "temp",
]);

export function normaliseMode(mode: string | undefined): YAxisMode {
  return mode !== undefined && MODES.has(mode) ? (mode as YAxisMode) : "auto";
}

// The smallest and largest finite value of the lines (Infinity and -Infinity when there is none).
function valueExtent(lines: readonly ChartLine[]): [number, number] {
  let m = Infinity;
  let M = -Infinity;
  for (const line of lines)
    for (const v of line.data.v)
      if (Number.isFinite(v)) {
        if (v < m) m = v;
        if (v > M) M = v;
      }
  return [m, M];
}

export function yAxisRange(lines: readonly ChartLine[], modeIn?: string): YRange {
  const mode = normaliseMode(modeIn);
  const [m, M] = valueExtent(lines);
  const has = m <= M;
  switch (mode) {
    case "percent":
      return { min: 0, max: 100, interval: 20 };
    case "speed":
      return has
        ? { min: 0, max: Math.max(50, Math.ceil(M / 50) * 50), interval: 50 }
        : { min: 0, max: 200, interval: 50 };
    case "rpm": {
      if (!has) return { min: 0, max: 8000, interval: 1000 };
      const lo = Math.max(0, Math.floor(m / 1000) * 1000);
      let hi = Math.ceil(M / 1000) * 1000;
      if (!(hi > lo)) hi = lo + 1000;
      return { min: lo, max: hi, interval: 1000 };
    }
    case "delta": {
      if (!has) return { min: -1, max: 1, interval: 0.5 };
      const s = Math.max(2, Math.ceil(Math.max(Math.abs(m), Math.abs(M)) / 0.5)) * 0.5;
      return { min: -s, max: s, interval: 0.5 };
    }
    case "angle": {
      if (!has) return { min: -1, max: 1, interval: 1 };
      const A = Math.max(Math.abs(m), Math.abs(M));
      const s = [1, 2, 3, 4, 6, 8].find((c) => c >= A) ?? Math.ceil(A);
      return { min: -s, max: s, interval: 1 };
    }
    case "gear": {
      if (!has) return { min: 0, max: 2, interval: 1 };
      const lo = Math.floor(m);
      let hi = Math.ceil(M);
      if (!(hi > lo)) hi = lo + 1;
      return { min: lo, max: hi, interval: 1 };
    }
    case "flag":
      return { min: 0, max: 1, interval: 1 };
    case "temp": {
      if (!has) return { min: 0, max: 120, interval: 10 };
      const lo = Math.floor((m - 5) / 10) * 10;
      let hi = Math.ceil((M + 5) / 10) * 10;
      if (!(hi > lo)) hi = lo + 10;
      return { min: lo, max: hi, interval: 10 };
    }
    default: {
      if (!has) return { min: 0, max: 1 };
      if (m === M) {
        const d = Math.max(Math.abs(m) * 0.05, 0.001);
        return { min: m - d, max: M + d };
      }
      return { min: m, max: M };
    }
  }
}

// Index of the last point whose t <= x (the last of equal t values); -1 when none.
export function lastAtOrBefore(data: LinePoints, x: number): number {
  const ts = data.t;
  let lo = 0;
  let hi = ts.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid]! <= x) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function valueAt(data: LinePoints, x: number): number | null {
  const { t, v } = data;
  const n = t.length;
  if (n === 0 || !Number.isFinite(x)) return null;
  if (x < t[0]! || x > t[n - 1]!) return null;
  const i = lastAtOrBefore(data, x);
  if (i < 0) return null;
  if (i === n - 1) return v[i]!;
  if (t[i + 1] === t[i]) return v[i]!;
  return v[i]! + ((v[i + 1]! - v[i]!) * (x - t[i]!)) / (t[i + 1]! - t[i]!);
}

export const round3 = (v: number) => Math.round(v * 1000) / 1000;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function wheelUnits(deltaY: number, deltaMode: number): number {
  return deltaY * (deltaMode === 1 ? 16 : deltaMode === 2 ? 100 : 1);
}

// The window after N accumulated wheel units with the anchor value a under the pointer; null
// when the window does not change.
export function zoomWindow(current: XRange, anchor: number, units: number): XRange | null {
  const [s, e] = current;
  const span = e - s;
  if (units === 0) return null;
  const next = Math.min(MAX_SPAN, Math.max(MIN_SPAN, span * Math.pow(1.2, units / 100)));
  if (Math.abs(next - span) < 1e-6) return null;
  const start = clamp(anchor - ((anchor - s) / span) * next, 0, 100 - next);
  return [round3(start), round3(start + next)];
}

// The window after a drag of dx pixels over a plot of the given width.
export function panWindow(startWindow: XRange, dx: number, plotWidth: number): XRange {
  const [s, e] = startWindow;
  const span = e - s;
  const start = clamp(s - (dx / plotWidth) * span, 0, 100 - span);
  return [round3(start), round3(start + span)];
}

export function canPan(window: XRange): boolean {
  const span = window[1] - window[0];
  return span > 0 && span < 100;
}

export function frameHeight(startHeight: number, startY: number, y: number): number {
  return Math.round(clamp(startHeight + (y - startY), FRAME_MIN, FRAME_MAX));
}

export function tooltipLeft(pointerX: number, tipWidth: number, chartWidth: number): number {
  let left = pointerX + 12;
  if (left + tipWidth > chartWidth - 8) left = pointerX - tipWidth - 12;
  return Math.max(8, left);
}

// How many tooltip rows (18 px, 2 px apart) fit in a plot of the given height: the tooltip sits
// 8 px from the top, has 4 px padding and a 1 px border, and keeps 8 px clear at the bottom.
export function tooltipRows(plotHeight: number): number {
  return Math.max(1, Math.floor((plotHeight - 26 + 2) / 20));
}

export function easeOutCubic(p: number): number {
  return 1 - Math.pow(1 - p, 3);
}

// Lap percent from a pointer fraction when the chart cannot convert the pixel itself.
export function fractionToX(px: number, left: number, right: number, range: XRange): number | null {
  const width = right - left;
  if (!(width > 0)) return null;
  const f = clamp((px - left) / width, 0, 1);
  return range[0] + f * (range[1] - range[0]);
}

export function clampToRange(x: number, range: XRange): number {
  return round3(clamp(x, range[0], range[1]));
}

export function formatTooltipValue(v: number | null): string {
  return v === null || !Number.isFinite(v) ? "–" : v.toFixed(2);
}

// The most characters a tooltip value of these lines takes: the text of the value of largest
// magnitude on either side of zero (a longer text needs a larger magnitude), at least the
// text for no value.
export function tooltipValueChars(lines: readonly ChartLine[]): number {
  const [m, M] = valueExtent(lines);
  let chars = formatTooltipValue(null).length;
  if (m <= M) chars = Math.max(chars, formatTooltipValue(m).length, formatTooltipValue(M).length);
  return chars;
}

export function swatchHeight(width: number | undefined): number {
  return Math.max(2, Math.round((width ?? DEFAULT_LINE_WIDTH) * 1.9));
}

export function sameRange(a: XRange, b: XRange, eps = 0.001): boolean {
  return Math.abs(a[0] - b[0]) < eps && Math.abs(a[1] - b[1]) < eps;
}

export function insideWindow(x: number | null, range: XRange): x is number {
  return x !== null && Number.isFinite(x) && x >= range[0] - 1e-6 && x <= range[1] + 1e-6;
}

// A linear axis known by two of its values and their pixels. The charts' axes are linear, so two
// conversions by the chart library, taken again only when the window, the y range or the size
// changes, give every pixel the hover needs.
export interface PixelMap {
  v0: number;
  v1: number;
  p0: number;
  p1: number;
}

export function pixelMap(v0: number, v1: number, p0: number, p1: number): PixelMap | null {
  if (![v0, v1, p0, p1].every(Number.isFinite) || v0 === v1 || p0 === p1) return null;
  return { v0, v1, p0, p1 };
}

export function toPixel(m: PixelMap, v: number): number {
  return m.p0 + ((v - m.v0) * (m.p1 - m.p0)) / (m.v1 - m.v0);
}

export function fromPixel(m: PixelMap, p: number): number {
  return m.v0 + ((p - m.p0) * (m.v1 - m.v0)) / (m.p1 - m.p0);
}

// --- y axes that can be read ---

// The least room between two labelled lines of a y axis: a 10 px label and a little air.
export const MIN_LABEL_GAP = 18;

export interface ReadableAxis extends YRange {
  // Whether the range's ends get a label of their own (ends that are no multiple of the
  // interval get one only when it stands clear of the nearest labelled line).
  showMinLabel: boolean;
  showMaxLabel: boolean;
  // For a range without a fixed interval: how many lines the chart library should aim at.
  splitNumber?: number;
}

// A y axis whose labels stand at least MIN_LABEL_GAP apart on a plot area `area` px high. The
// range's own interval is kept where it fits; where it does not, it is thinned to the smallest
// multiple of it (2, 5, 10, 20, 50, … times) that fits. The range itself stays, so the lines
// keep their height; the chart library draws the labelled lines at the multiples of the interval
// and at the two ends, and an end that is no multiple is labelled only when it stands clear.
export function readableAxis(y: YRange, area: number): ReadableAxis {
  const room = Math.max(1, area);
  const span = y.max - y.min;
  if (y.interval === undefined || !(y.interval > 0) || !(span > 0))
    return {
      ...y,
      showMinLabel: true,
      showMaxLabel: true,
      splitNumber: Math.max(1, Math.min(5, Math.floor(room / (MIN_LABEL_GAP * 1.5)))),
    };
  const px = (v: number) => (room * v) / span;
  let step = y.interval;
  for (let decade = 1, i = 0; px(step) < MIN_LABEL_GAP && decade < 1e12; i++) {
    const m = [2, 5, 10][i % 3]!;
    step = y.interval * m * decade;
    if (m === 10) decade *= 10;
  }
  const eps = step * 1e-9;
  const first = Math.ceil((y.min - eps) / step) * step;
  const last = Math.floor((y.max + eps) / step) * step;
  const clear = (d: number) => d < eps || px(d) >= MIN_LABEL_GAP;
  // With no multiple inside the range, the ends are its only labels.
  const inside = first <= last + eps;
  return {
    min: y.min,
    max: y.max,
    interval: step,
    showMinLabel: !inside || clear(first - y.min),
    showMaxLabel: !inside || clear(y.max - last),
  };
}

// The values a readable axis labels, bottom up, as the chart library draws them: the multiples of
// the interval inside the range, and each end that is shown.
export function axisLabelValues(a: ReadableAxis): number[] {
  if (a.interval === undefined || !(a.max > a.min)) return [];
  const step = a.interval;
  const eps = step * 1e-9;
  const out: number[] = [];
  for (let i = Math.ceil((a.min - eps) / step); i * step <= a.max + eps; i++) out.push(i * step);
  if (a.showMinLabel && (out.length === 0 || out[0]! - a.min > eps)) out.unshift(a.min);
  if (a.showMaxLabel && (out.length === 0 || a.max - out[out.length - 1]! > eps)) out.push(a.max);
  return out;
}

// --- where on the lap ---

// Metres along the lap at lap percent x, for a track of this length.
export function lapMetres(x: number, trackLength: number): number {
  return (x / 100) * trackLength;
}

// "42.5 % · 1,835 m" (the metres only when the track's length is known).
export function formatLapPosition(x: number, trackLength: number | null, digits = 1): string {
  const pct = `${x.toFixed(digits)} %`;
  if (trackLength === null || !(trackLength > 0)) return pct;
  return `${pct} · ${Math.round(lapMetres(x, trackLength)).toLocaleString("en-US")} m`;
}

// Decimals an x label needs in a window this wide (its ticks are about a fifth of it apart).
export function xLabelDigits(span: number): number {
  return span >= 20 ? 0 : span >= 2 ? 1 : 2;
}

// The track's length from a lap's distance (metres) and lap percent readings: the distance at
// the furthest reading, scaled to the whole lap. Null without a reading past 50 %.
export function trackLengthOf(
  dist: ArrayLike<number | null>,
  pct: ArrayLike<number | null>,
): number | null {
  let best = -1;
  let at = -1;
  for (let i = 0; i < Math.min(dist.length, pct.length); i++) {
    const p = pct[i];
    const d = dist[i];
    if (typeof p === "number" && typeof d === "number" && Number.isFinite(d) && p > best) {
      best = p;
      at = d;
    }
  }
  return best > 50 && at > 0 ? (at / best) * 100 : null;
}
