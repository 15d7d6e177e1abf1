// The analyzer: the user's short list of laps to compare on the analysis page. The list order is
// the laps' rank; the first lap is the primary lap the others are measured against.

import { Store } from "@tanstack/react-store";
import { exposeToBrowserTests } from "../../browserTestHandle";
import type { LapFlag } from "../../records";

export type LapSource = "local" | "server";

export interface AnalyzerLap {
  key: string;
  source: LapSource;
  fileKey: string;
  lapNumber: number;
  displayName: string;
  displayText: string;
  driver: string;
  car: string;
  trackName: string;
  durationSeconds: number;
  tickRate: number;
  trackId: number;
  fuelStart?: number;
  fuelConsumed?: number;
  flags: LapFlag[];
  partMd5?: string;
  color: string;
  needsDownload: boolean;
  bytes?: Uint8Array;
}

// What a lap table hands over.
export type NewAnalyzerLap = Omit<AnalyzerLap, "key" | "color" | "needsDownload" | "bytes">;

export const ANALYZER_PALETTE = ["#E53935", "#1E88E5", "#E91E63", "#9C27B0", "#FF9800"] as const;
export const ANALYZER_LIMIT = 5;

export interface AnalyzerState {
  laps: AnalyzerLap[];
  analyzerOpen: boolean;
}

export const analyzerStore = new Store<AnalyzerState>({ laps: [], analyzerOpen: false });

export function analyzerLapKey(source: string, fileKey: string, lapNumber: number): string {
  return `${source}:${fileKey}:${lapNumber}`;
}

function freeColor(laps: AnalyzerLap[]): string {
  const used = new Set(laps.map((l) => l.color.toUpperCase()));
  return ANALYZER_PALETTE.find((c) => !used.has(c)) ?? ANALYZER_PALETTE[0];
}

function complete(lap: NewAnalyzerLap, color: string): AnalyzerLap {
  return {
    ...lap,
    key: analyzerLapKey(lap.source, lap.fileKey, lap.lapNumber),
    color,
    needsDownload: lap.source === "server",
  };
}

export type AddLapAnswer = "ok" | "limit" | "source";

export function addAnalyzerLap(lap: NewAnalyzerLap): AddLapAnswer {
  const { laps } = analyzerStore.state;
  const key = analyzerLapKey(lap.source, lap.fileKey, lap.lapNumber);
  if (laps.some((l) => l.key === key)) return "ok";
  if (laps.length >= ANALYZER_LIMIT) return "limit";
  const kind = analyzerSourceKind(laps);
  if (kind !== null && kind !== lap.source) return "source";
  analyzerStore.setState((s) => ({ ...s, laps: [...s.laps, complete(lap, freeColor(s.laps))] }));
  return "ok";
}

export function replaceAnalyzerLaps(lap: NewAnalyzerLap): void {
  analyzerStore.setState((s) => ({ ...s, laps: [complete(lap, ANALYZER_PALETTE[0])] }));
}

export function removeAnalyzerLap(key: string): void {
  analyzerStore.setState((s) => ({ ...s, laps: s.laps.filter((l) => l.key !== key) }));
}

export function moveAnalyzerLap(from: number, to: number): void {
  const n = analyzerStore.state.laps.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return;
  analyzerStore.setState((s) => {
    const laps = [...s.laps];
    const [moved] = laps.splice(from, 1);
    laps.splice(to, 0, moved!);
    return { ...s, laps };
  });
}

export function setLapColor(key: string, color: string): void {
  analyzerStore.setState((s) => ({
    ...s,
    laps: s.laps.map((l) => (l.key === key ? { ...l, color } : l)),
  }));
}

export function setLapBytes(key: string, bytes: Uint8Array, partMd5: string): void {
  analyzerStore.setState((s) => ({
    ...s,
    laps: s.laps.map((l) => (l.key === key ? { ...l, bytes, partMd5 } : l)),
  }));
}

export function setAnalyzerOpen(open: boolean): void {
  if (analyzerStore.state.analyzerOpen === open) return;
  analyzerStore.setState((s) => ({ ...s, analyzerOpen: open }));
}

export function analyzerSourceKind(laps: readonly AnalyzerLap[]): LapSource | null {
  return laps[0]?.source ?? null;
}

export function lapWarningLevel(count: number): "ok" | "warn" {
  return count <= 3 ? "ok" : "warn";
}

// What the tray derives from the laps.
export function trayFlags(laps: readonly AnalyzerLap[]) {
  const sameTrack = new Set(laps.map((l) => l.trackId)).size <= 1;
  const sameSource = new Set(laps.map((l) => l.source)).size <= 1;
  const tooMany = lapWarningLevel(laps.length) === "warn";
  const warning = laps.length > 0 && (!sameTrack || !sameSource || tooMany);
  return { sameTrack, sameSource, tooMany, warning };
}

// Browser tests add laps the way the lap tables do.
exposeToBrowserTests({ addAnalyzerLap, replaceAnalyzerLaps, analyzerStore });
