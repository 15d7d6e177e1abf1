// The rows of a file's lap table, the Analyze button's state and the lap handed to the analyzer.

import type { LapFlag } from "../../records";
import {
  ANALYZER_LIMIT,
  analyzerLapKey,
  analyzerSourceKind,
  formatLapTime as formatSeconds,
  lapLabel,
  type AnalyzerLap,
  type NewAnalyzerLap,
  type Translate,
} from "../analyzer/analyzerStore";
import type { TelemetryListItem } from "./listItems";

export interface LapRow {
  key: string;
  lapNumber: number;
  timeSecs: number | null;
  maxSpeed: number | null;
  avgSpeed: number | null;
  fuelStart: number | null;
  fuelConsumed: number | null;
  flags: LapFlag[];
  displayText: string;
  // Cloud laps only: 1 uploaded, 0 not uploaded, null unknown.
  isUpload: number | null;
}

export const NONE = "—";

export function formatLapTime(seconds: number | null | undefined): string {
  return seconds === null || seconds === undefined ? NONE : formatSeconds(seconds);
}

export function formatOneDecimal(value: number | null | undefined): string {
  return value === null || value === undefined || !Number.isFinite(value) ? NONE : value.toFixed(1);
}

export function formatFlags(flags: readonly string[]): string {
  return flags.length > 0 ? flags.join(", ") : NONE;
}

export function lapRows(item: TelemetryListItem, t: Translate): LapRow[] {
  return item.raw.laps.map((lap) => ({
    key: String(lap.lapNumber),
    lapNumber: lap.lapNumber,
    timeSecs: lap.durationSeconds ?? null,
    maxSpeed: lap.maxSpeed ?? null,
    avgSpeed: lap.avgSpeed ?? null,
    fuelStart: lap.hasFuel ? (lap.fuelStart ?? null) : null,
    fuelConsumed: lap.hasFuel ? (lap.fuelConsumed ?? null) : null,
    flags: lap.flags ?? [],
    displayText: lapLabel(t, lap.lapNumber),
    isUpload: null,
  }));
}

export function entryFileKey(item: TelemetryListItem): string {
  return item.raw.filePath;
}

export function rowLapKey(item: TelemetryListItem, row: LapRow): string {
  return analyzerLapKey(item.source, entryFileKey(item), row.lapNumber);
}

export interface AnalyzeButtonState {
  held: boolean;
  notUploaded: boolean;
  conflict: boolean;
  full: boolean;
}

export function analyzeButtonState(
  item: TelemetryListItem,
  row: LapRow,
  laps: readonly AnalyzerLap[],
): AnalyzeButtonState {
  const held = laps.some((l) => l.key === rowLapKey(item, row));
  const kind = analyzerSourceKind(laps);
  return {
    held,
    notUploaded: row.isUpload === 0,
    conflict: !held && kind !== null && kind !== item.source,
    full: laps.length >= ANALYZER_LIMIT,
  };
}

export function analyzeTooltip(state: AnalyzeButtonState, row: LapRow, t: Translate): string {
  if (state.held) return t("library.removeFromAnalyzer");
  if (state.notUploaded) return t("library.lapNotUploadedHint", { lap: row.displayText });
  if (state.conflict) return t("library.sourceConflictHint");
  if (state.full) return t("library.maxLaps", { count: ANALYZER_LIMIT });
  return t("library.addToAnalyzer");
}

export function newAnalyzerLap(item: TelemetryListItem, row: LapRow): NewAnalyzerLap {
  const file = item.raw;
  const lap: NewAnalyzerLap = {
    source: "local",
    fileKey: file.filePath,
    lapNumber: row.lapNumber,
    displayName: file.displayName,
    displayText: row.displayText,
    driver: file.driver,
    car: file.car,
    durationSeconds: row.timeSecs ?? 0,
    tickRate: file.tickRate,
    trackId: file.trackId,
    trackName: file.trackName,
    flags: row.flags,
  };
  if (row.fuelStart !== null) lap.fuelStart = row.fuelStart;
  if (row.fuelConsumed !== null) lap.fuelConsumed = row.fuelConsumed;
  return lap;
}
