// The track map's geometry: projection of GPS paths onto a 1000-unit square turned to the
// track's north, highlight runs, camera fits, wheel zoom and the hover pick.

import type { LapSector } from "./sectors";

export interface TrackLap {
  key: string;
  color: string;
  points: { x: number; y: number }[];
  pcts: number[];
}

export interface MappedLap {
  key: string;
  color: string;
  path: { x: number; y: number }[];
  pcts: number[];
}

export interface View {
  zoom: number;
  x: number;
  y: number;
}

export interface Viewport {
  left: number;
  top: number;
  vw: number;
  vh: number;
  sd: number;
  ox: number;
  oy: number;
}

export const CANVAS = 1000;
export const FIT = 920;
export const ZOOM_MIN = 0.6;
export const ZOOM_MAX = 12;
export const PICK_RADIUS = 28;
export const DRAG_THRESHOLD = 3;

const A = 6378137;
const F = 1 / 298.257223563;
const E2 = F * (2 - F);

export function projectLaps(laps: readonly TrackLap[], northDeg: number | null): MappedLap[] {
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const lap of laps)
    for (const p of lap.points) {
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      minY = Math.min(minY, p.y);
      maxY = Math.max(maxY, p.y);
    }
  if (!(minX <= maxX)) [minX, maxX, minY, maxY] = [0, 1, 0, 1];
  if (maxX === minX) maxX = minX + 1;
  if (maxY === minY) maxY = minY + 1;
  const lat0 = (minY + maxY) / 2;
  const lon0 = (minX + maxX) / 2;
  const q = Math.sin((lat0 * Math.PI) / 180);
  const M = (A * (1 - E2)) / Math.pow(1 - E2 * q * q, 1.5);
  const N = A / Math.sqrt(1 - E2 * q * q);
  const mLat = (M * Math.PI) / 180;
  const mLon = (N * Math.cos((lat0 * Math.PI) / 180) * Math.PI) / 180;
  const metric = laps.map((lap) =>
    lap.points.map((p) => ({ x: (p.x - lon0) * mLon, y: -(p.y - lat0) * mLat })),
  );
  let bx0 = Infinity;
  let bx1 = -Infinity;
  let by0 = Infinity;
  let by1 = -Infinity;
  for (const pts of metric)
    for (const p of pts) {
      bx0 = Math.min(bx0, p.x);
      bx1 = Math.max(bx1, p.x);
      by0 = Math.min(by0, p.y);
      by1 = Math.max(by1, p.y);
    }
  if (!(bx0 <= bx1)) [bx0, bx1, by0, by1] = [0, 1, 0, 1];
  if (bx1 === bx0) bx1 = bx0 + 1;
  if (by1 === by0) by1 = by0 + 1;
  const w = Math.max(1e-6, bx1 - bx0);
  const h = Math.max(1e-6, by1 - by0);
  const cx = (bx0 + bx1) / 2;
  const cy = (by0 + by1) / 2;
  const theta = ((90 - (northDeg ?? 0)) * Math.PI) / 180;
  const c = Math.cos(theta);
  const s = Math.sin(theta);
  const hw = (Math.abs(c) * w + Math.abs(s) * h) / 2;
  const hh = (Math.abs(s) * w + Math.abs(c) * h) / 2;
  const k = Math.min(FIT / (2 * Math.max(1e-6, hw)), FIT / (2 * Math.max(1e-6, hh)));
  const tx = 500 - k * (c * cx - s * cy);
  const ty = 500 - k * (s * cx + c * cy);
  return laps.map((lap, i) => ({
    key: lap.key,
    color: lap.color,
    pcts: lap.pcts,
    path: metric[i]!.map((p) => ({
      x: tx + k * (c * p.x - s * p.y),
      y: ty + k * (s * p.x + c * p.y),
    })),
  }));
}

export function degenerateGps(laps: readonly TrackLap[]): boolean {
  if (laps.length === 0) return false;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const lap of laps)
    for (const p of lap.points) {
      minX = Math.min(minX, p.x);
      maxX = Math.max(maxX, p.x);
      minY = Math.min(minY, p.y);
      maxY = Math.max(maxY, p.y);
    }
  if (!(minX <= maxX)) return true;
  return maxX - minX < 1e-6 && maxY - minY < 1e-6;
}

export function pathText(path: readonly { x: number; y: number }[]): string {
  return path.map((p) => `${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(" ");
}

// Runs of consecutive points inside [start, end]; a missing pct counts as outside.
export function insideRuns(
  lap: MappedLap,
  range: { startPct: number; endPct: number },
): { x: number; y: number }[][] {
  const runs: { x: number; y: number }[][] = [];
  let current: { x: number; y: number }[] | null = null;
  lap.path.forEach((p, i) => {
    const pct = lap.pcts[i];
    const inside = pct !== undefined && pct >= range.startPct && pct <= range.endPct;
    if (inside) {
      if (!current) {
        current = [];
        runs.push(current);
      }
      current.push(p);
    } else current = null;
  });
  return runs;
}

export function measureViewport(rect: {
  left: number;
  top: number;
  width: number;
  height: number;
}): Viewport {
  const vw = Math.max(1, rect.width);
  const vh = Math.max(1, rect.height);
  const sd = Math.min(vw / CANVAS, vh / CANVAS);
  return {
    left: rect.left,
    top: rect.top,
    vw,
    vh,
    sd,
    ox: (vw - CANVAS * sd) / 2,
    oy: (vh - CANVAS * sd) / 2,
  };
}

export function screenToMap(vp: Viewport, view: View, sx: number, sy: number) {
  const cx = (sx - vp.left - vp.ox) / vp.sd;
  const cy = (sy - vp.top - vp.oy) / vp.sd;
  return { x: (cx - view.x) / view.zoom, y: (cy - view.y) / view.zoom };
}

export function fitView(
  laps: readonly MappedLap[],
  startPct: number,
  endPct: number,
  vp: Viewport,
): View | null {
  let x0 = Infinity;
  let x1 = -Infinity;
  let y0 = Infinity;
  let y1 = -Infinity;
  for (const lap of laps)
    lap.path.forEach((p, i) => {
      const pct = lap.pcts[i];
      if (pct === undefined || pct < startPct || pct > endPct) return;
      x0 = Math.min(x0, p.x);
      x1 = Math.max(x1, p.x);
      y0 = Math.min(y0, p.y);
      y1 = Math.max(y1, p.y);
    });
  if (!(x0 <= x1)) return null;
  const bw = Math.max(1e-6, x1 - x0);
  const bh = Math.max(1e-6, y1 - y0);
  const zoom = Math.max(ZOOM_MIN, 0.92 * Math.min(vp.vw / (vp.sd * bw), vp.vh / (vp.sd * bh)));
  return {
    zoom,
    x: (vp.vw / 2 - vp.ox) / vp.sd - zoom * ((x0 + x1) / 2),
    y: (vp.vh / 2 - vp.oy) / vp.sd - zoom * ((y0 + y1) / 2),
  };
}

// The view after a wheel step with the pointer at (px, py) from the drawing's corner; null when
// the zoom does not change.
export function wheelZoomView(
  view: View,
  vp: Viewport,
  px: number,
  py: number,
  units: number,
): View | null {
  const cx = (px - vp.ox) / vp.sd;
  const cy = (py - vp.oy) / vp.sd;
  const mx = (cx - view.x) / view.zoom;
  const my = (cy - view.y) / view.zoom;
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.zoom * Math.pow(1.2, -units / 100)));
  if (zoom === view.zoom) return null;
  return { zoom, x: cx - zoom * mx, y: cy - zoom * my };
}

export interface HoverHit {
  lapKey: string;
  idx: number;
  x: number;
  y: number;
  pct: number;
  sectorIndex: number;
}

export function sectorOf(sectors: readonly LapSector[], pct: number): number {
  return sectors.findIndex((s) => s.startPct - 1e-6 <= pct && pct <= s.endPct + 1e-6);
}

export function pickPoint(
  laps: readonly MappedLap[],
  sectors: readonly LapSector[],
  mapPt: { x: number; y: number },
  screenScale: number,
): HoverHit | null {
  let best: HoverHit | null = null;
  let bestD = Infinity;
  for (const lap of laps)
    lap.path.forEach((p, idx) => {
      const pct = lap.pcts[idx] ?? 0;
      const sectorIndex = sectorOf(sectors, pct);
      if (sectorIndex < 0) return;
      const d = (p.x - mapPt.x) ** 2 + (p.y - mapPt.y) ** 2;
      if (d < bestD) {
        bestD = d;
        best = { lapKey: lap.key, idx, x: p.x, y: p.y, pct, sectorIndex };
      }
    });
  if (!best || Math.sqrt(bestD) * screenScale > PICK_RADIUS) return null;
  return best;
}

// Index of a lap's hover dot at lap percent x; `pcts` non-decreasing (see runningMax).
export function dotIndex(pcts: readonly number[], x: number, pathLength: number): number | null {
  const n = pcts.length;
  if (n === 0 || pathLength === 0) return null;
  let idx: number;
  if (x >= pcts[n - 1]!) idx = n - 1;
  else if (x <= pcts[0]!) idx = 0;
  else {
    let lo = 0;
    let hi = n - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (pcts[mid]! <= x) lo = mid;
      else hi = mid;
    }
    idx = lo;
  }
  return idx % pathLength;
}

export type PctRange = { startPct: number; endPct: number };

export function focusAndHoverRanges(
  sectors: readonly LapSector[],
  focused: number | null,
  hovered: number | null,
): { focusRange: PctRange | null; hoverRange: PctRange | null } {
  const f = focused !== null ? sectors[focused] : undefined;
  const h = hovered !== null ? sectors[hovered] : undefined;
  const range = (s: LapSector) => ({ startPct: s.startPct, endPct: s.endPct });
  let focusRange: PctRange | null = null;
  if (f && h && h.index !== f.index)
    focusRange = {
      startPct: Math.min(f.startPct, h.startPct),
      endPct: Math.max(f.endPct, h.endPct),
    };
  else if (f) focusRange = range(f);
  const hoverRange = h ? range(h) : f ? range(f) : null;
  return { focusRange, hoverRange };
}
