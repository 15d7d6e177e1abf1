// The rows of a file's lap table, the Analyze button's state and the lap handed to the analyzer.

import { lapLabel, NO_VALUE, type Translate } from "../../format";
import type { LapFlag } from "../../records";
import {
  ANALYZER_LIMIT,
  analyzerLapKey,
  analyzerSourceKind,
  type AnalyzerLap,
  type NewAnalyzerLap,
} from "../analyzer";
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
  // Cloud laps only: the part's one-based index, and 1 uploaded, 0 not uploaded, null unknown.
  partIndex: number | null;
  isUpload: number | null;
}

export function formatOneDecimal(value: number | null | undefined): string {
  return value === null || value === undefined || !Number.isFinite(value)
    ? NO_VALUE
    : value.toFixed(1);
}

export function formatFlags(flags: readonly string[]): string {
  return flags.length > 0 ? flags.join(", ") : NO_VALUE;
}

export function lapRows(item: TelemetryListItem, t: Translate): LapRow[] {
  if (item.source === "server")
    return item.raw.parts.map((part) => ({
      key: String(part.partIndex),
      lapNumber: part.sourceLap,
      timeSecs: part.lapTimeSecs,
      maxSpeed: null,
      avgSpeed: null,
      fuelStart: part.hasFuel ? part.fuelStart : null,
      fuelConsumed: part.hasFuel ? part.fuelConsumed : null,
      flags: part.flags,
      displayText: lapLabel(t, part.sourceLap),
      partIndex: part.partIndex,
      isUpload: part.isUpload,
    }));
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
    partIndex: null,
    isUpload: null,
  }));
}

export function entryFileKey(item: TelemetryListItem): string {
  return item.source === "local" ? item.raw.filePath : item.raw.telemetryId;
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
  const common = {
    lapNumber: row.lapNumber,
    displayText: row.displayText,
    durationSeconds: row.timeSecs ?? 0,
    flags: row.flags,
  };
  let lap: NewAnalyzerLap;
  if (item.source === "local") {
    const file = item.raw;
    lap = {
      ...common,
      source: "local",
      fileKey: file.filePath,
      displayName: file.displayName,
      driver: file.driver,
      car: file.car,
      tickRate: file.tickRate,
      trackId: file.trackId,
      trackName: file.trackName,
    };
  } else {
    const record = item.raw;
    lap = {
      ...common,
      source: "server",
      fileKey: record.telemetryId,
      displayName: item.displayName,
      driver: item.driver,
      car: item.car,
      tickRate: record.tickRate,
      trackId: record.fileMeta.trackId ?? 0,
      trackName: item.trackName,
    };
    const part = record.parts.find((p) => p.partIndex === row.partIndex);
    if (part) lap.partMd5 = part.md5;
  }
  if (row.fuelStart !== null) lap.fuelStart = row.fuelStart;
  if (row.fuelConsumed !== null) lap.fuelConsumed = row.fuelConsumed;
  return lap;
}
