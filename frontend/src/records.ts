// The JSON forms of the records that cross the command surface and the core's events. Keys are
// camelCase; numbers that are not finite arrive as null.

export interface UserModel {
  userId: string;
  email: string | null;
  nickName: string | null;
  avatarUrl: string | null;
  irId: number;
  bindStatus: number;
  bindTime: string | null;
  memberType: number;
  memberExpire: string | null;
  status: number;
  lastLoginTime: string | null;
  lastLoginIp: string | null;
}

export interface SessionModel {
  accessToken: string;
  refreshToken: string;
  user: UserModel;
}

export type CloseBehavior = "ask" | "hide" | "exit";
export type UpdateChannel = "stable" | "nightly";

export interface AppConfig {
  uploadTelemetry: boolean;
  irmModuleEnabled: boolean;
  irmUploadRateLimitBytes: number;
  bizServer: string;
  fsServer: string;
  telemetryDir: string;
  launchAtLogin: boolean;
  minimizeToTrayOnStartup: boolean;
  closeBehavior: CloseBehavior;
  updateChannel: UpdateChannel;
}

export type AppConfigPatch = Partial<AppConfig>;

export type LapFlag = "OUT_LAP" | "OFF_TRACK" | "PIT_IN" | "PIT_OUT";

export interface TelemetryLapInfo {
  lapNumber: number;
  startFrame: number;
  endFrame: number;
  durationSeconds: number;
  maxSpeed: number;
  avgSpeed: number;
  fuelStart: number;
  fuelConsumed: number;
  hasFuel: boolean;
  flags: LapFlag[];
  isBestLap: number;
  displayText: string;
}

export interface TelemetryFileInfo {
  filePath: string;
  displayName: string;
  trackName: string;
  trackId: number;
  car: string;
  driver: string;
  tickRate: number;
  trackSectors: number[];
  laps: TelemetryLapInfo[];
}

export interface ChartSeries {
  fileName: string;
  lapText: string;
  channelName: string;
  title: string;
  x: (number | null)[];
  y: (number | null)[];
  time: (number | null)[];
  pct: (number | null)[];
}

// As the core sends it: the lap's bytes as a JSON array of numbers.
export interface SplitLapResult {
  bytes: number[];
  md5: string;
}

// As the split_local_lap wrapper yields it.
export interface SplitLap {
  bytes: Uint8Array;
  md5: string;
}

export interface ChannelOption {
  varName: string;
  displayName: string;
  unit: string;
  isTrackMap: boolean;
  primaryColor: string;
}

export interface ScanSummary {
  directories: string[];
  totalFiles: number;
  readyFiles: number;
  alreadyProcessed: number;
  found: number;
  removed: number;
}

export interface IracingStatus {
  connected: boolean;
  supported: boolean;
}

export interface IrmStatus {
  recording: boolean;
  enabled: boolean;
  capturing: boolean;
  pending: number;
  inFlight: boolean;
  retrying: number;
  uploadedParts: number;
  speedBps: number;
  lastError: string | null;
}

export interface IbtFileMeta {
  trackName: string;
  trackShortName: string;
  trackConfig: string;
  trackId: number;
  seriesId: number;
  seasonId: number;
  sessionId: number;
  subsessionId: number;
  leagueId: number;
  raceWeek: number;
  eventType: string;
  sessionName: string;
  carScreenName: string;
  carPath: string;
  carId: number;
  carClassId: number;
  driverName: string;
  driverUserId: number;
  carNumber: string;
  lapBestLap: number | null;
  lapBestLapTime: number | null;
}

export interface LapPart {
  sourceLap: number;
  frameStart: number;
  frameEnd: number;
  frameCount: number;
  lapTimeSecs: number;
  fuelStart: number;
  fuelConsumed: number;
  hasFuel: boolean;
  flags: LapFlag[];
  md5: string;
  partIndex: number;
  isBestLap: number;
}

export interface IbtSplit {
  sourceFile: string;
  sourceMd5: string;
  splitAt: string;
  sourceFrameCount: number;
  tickRate: number;
  fileMeta: IbtFileMeta;
  parts: LapPart[];
}

export type IbtEvent =
  | ({ type: "ready"; sourcePath: string; autoUpload: boolean } & IbtSplit)
  | {
      type: "progress";
      sourceMd5: string;
      partIndex: number;
      totalParts: number;
      uploaded: number;
      failed: number;
      status: "uploading" | "success" | "failed";
      partBytesDone: number;
      partBytesTotal: number;
      error?: string | null;
    }
  | { type: "complete"; sourceMd5: string; uploaded: number; failed: number }
  | { type: "removed"; sourcePath: string; sourceMd5: string };

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body?: string | null;
  rawJson: unknown;
}

// The record of report_client_error.
export interface ClientErrorReport {
  name: string;
  message: string;
  location: string;
  detail: string;
}
