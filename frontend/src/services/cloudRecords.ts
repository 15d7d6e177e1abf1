// The cloud telemetry records as the API service sends them, normalised: numbers are 0 when
// missing (a number sent as text becomes that number), ids are text (a numeric id 123 becomes
// "123"), so ids are compared as text throughout the interface.

import type { IbtFileMeta, IbtSplit, LapFlag, LapPart } from "../records";

// The service's file metadata: the local record's members but the best-lap pair, an optional
// league and the season's year and quarter besides.
export interface CloudTelemetryMeta extends Omit<
  IbtFileMeta,
  "leagueId" | "lapBestLap" | "lapBestLapTime"
> {
  telemetryId: string;
  seasonYear: number;
  seasonQuarter: number;
  leagueId?: number;
}

export interface CloudLapPart extends LapPart {
  partId: string;
  telemetryId: string;
  url: string;
  isUpload: number | null;
}

export interface CloudTelemetry extends Omit<IbtSplit, "fileMeta" | "parts"> {
  telemetryId: string;
  isTeamOpen: number;
  isOpen: number;
  isAllUpload: number;
  fileMeta: CloudTelemetryMeta;
  userId: string;
  userName: string;
  isFavorite: number;
  parts: CloudLapPart[];
}

type Raw = Record<string, unknown>;

function record(value: unknown): Raw {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Raw) : {};
}

export function num(value: unknown): number {
  if (value === null || value === undefined) return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function id(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

// Texts "as received"; anything that is not text is shown as its text form, never as markup.
function str(value: unknown): string {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? value : String(value);
}

export function normalizeFileMeta(value: unknown): CloudTelemetryMeta {
  const r = record(value);
  const meta: CloudTelemetryMeta = {
    telemetryId: id(r.telemetryId),
    trackName: str(r.trackName),
    trackShortName: str(r.trackShortName),
    trackConfig: str(r.trackConfig),
    trackId: num(r.trackId),
    seriesId: num(r.seriesId),
    seasonId: num(r.seasonId),
    seasonYear: num(r.seasonYear),
    seasonQuarter: num(r.seasonQuarter),
    sessionId: num(r.sessionId),
    subsessionId: num(r.subsessionId),
    raceWeek: num(r.raceWeek),
    eventType: str(r.eventType),
    sessionName: str(r.sessionName),
    carScreenName: str(r.carScreenName),
    carPath: str(r.carPath),
    carId: num(r.carId),
    carClassId: num(r.carClassId),
    driverName: str(r.driverName),
    driverUserId: num(r.driverUserId),
    carNumber: str(r.carNumber),
  };
  if (r.leagueId !== null && r.leagueId !== undefined) meta.leagueId = num(r.leagueId);
  return meta;
}

export function normalizePart(value: unknown): CloudLapPart {
  const r = record(value);
  return {
    partId: id(r.partId),
    telemetryId: id(r.telemetryId),
    sourceLap: num(r.sourceLap),
    frameStart: num(r.frameStart),
    frameEnd: num(r.frameEnd),
    frameCount: num(r.frameCount),
    lapTimeSecs: num(r.lapTimeSecs),
    fuelStart: num(r.fuelStart),
    fuelConsumed: num(r.fuelConsumed),
    hasFuel: r.hasFuel === true,
    flags: Array.isArray(r.flags)
      ? (r.flags.filter((f) => typeof f === "string") as LapFlag[])
      : [],
    md5: str(r.md5),
    partIndex: num(r.partIndex),
    isBestLap: num(r.isBestLap),
    url: str(r.url),
    isUpload: r.isUpload === null || r.isUpload === undefined ? null : num(r.isUpload),
  };
}

export function normalizeTelemetry(value: unknown): CloudTelemetry {
  const r = record(value);
  return {
    telemetryId: id(r.telemetryId),
    sourceFile: str(r.sourceFile),
    sourceMd5: str(r.sourceMd5),
    splitAt: str(r.splitAt),
    sourceFrameCount: num(r.sourceFrameCount),
    tickRate: num(r.tickRate),
    isTeamOpen: num(r.isTeamOpen),
    isOpen: num(r.isOpen),
    isAllUpload: num(r.isAllUpload),
    fileMeta: normalizeFileMeta(r.fileMeta),
    userId: id(r.userId),
    userName: str(r.userName),
    isFavorite: num(r.isFavorite),
    parts: Array.isArray(r.parts) ? r.parts.map(normalizePart) : [],
  };
}
