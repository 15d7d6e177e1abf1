// The analysis page's preferences, kept in local storage. Stored values are checked when they
// are read back: a field of the wrong shape is dropped, never used.

import { Store } from "@tanstack/react-store";
import type { XRange } from "./chartModel";

export interface AnalysisPrefs {
  xRange: XRange | null;
  hiddenChannels?: string[];
  channelOrder?: string[];
  chartHeights?: Record<string, number>;
  leftPct?: number;
}

export const PREFS_KEY = "gridlune.analysisPrefs";

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNameList = (v: unknown): v is string[] =>
  Array.isArray(v) && v.length <= 64 && v.every((s) => typeof s === "string" && s.length <= 64);

export function validatePrefs(raw: unknown): Partial<AnalysisPrefs> {
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return {};
  const o = raw as Record<string, unknown>;
  const out: Partial<AnalysisPrefs> = {};
  if (o.xRange === null) out.xRange = null;
  else if (
    Array.isArray(o.xRange) &&
    o.xRange.length === 2 &&
    isNumber(o.xRange[0]) &&
    isNumber(o.xRange[1]) &&
    o.xRange[0] >= 0 &&
    o.xRange[1] <= 100 &&
    o.xRange[0] <= o.xRange[1]
  )
    out.xRange = [o.xRange[0], o.xRange[1]];
  if (isNameList(o.hiddenChannels)) out.hiddenChannels = [...o.hiddenChannels];
  if (isNameList(o.channelOrder)) out.channelOrder = [...o.channelOrder];
  if (
    o.chartHeights !== null &&
    typeof o.chartHeights === "object" &&
    !Array.isArray(o.chartHeights)
  ) {
    const heights: Record<string, number> = {};
    for (const [k, v] of Object.entries(o.chartHeights as Record<string, unknown>))
      if (isNumber(v) && v > 0 && v <= 10000) heights[k] = v;
    out.chartHeights = heights;
  }
  if (isNumber(o.leftPct) && o.leftPct >= 0 && o.leftPct <= 100) out.leftPct = o.leftPct;
  return out;
}

function restore(): AnalysisPrefs {
  const initial: AnalysisPrefs = { xRange: null };
  try {
    const text = globalThis.localStorage?.getItem(PREFS_KEY);
    if (text) return { ...initial, ...validatePrefs(JSON.parse(text)) };
  } catch (e) {
    console.warn("[persist] 读取分析页偏好失败", e);
  }
  return initial;
}

export const analysisPrefsStore = new Store<AnalysisPrefs>(restore());

analysisPrefsStore.subscribe((state) => {
  try {
    globalThis.localStorage?.setItem(PREFS_KEY, JSON.stringify(state));
  } catch (e) {
    console.warn("[persist] 保存分析页偏好失败", e);
  }
});

export function updatePrefs(patch: Partial<AnalysisPrefs>): void {
  analysisPrefsStore.setState((s) => ({ ...s, ...patch }));
}
