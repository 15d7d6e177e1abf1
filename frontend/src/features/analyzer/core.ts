// The commands and records this area uses. Kept in one place so the rest of the area does not
// depend on how the program is reached.

import { invoke } from "../../shell";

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

export interface ChannelOption {
  varName: string;
  displayName: string;
  unit: string;
  isTrackMap: boolean;
  primaryColor: string;
}

export interface SplitLapResult {
  bytes: number[];
  md5: string;
}

export const splitLocalLap = (path: string, lapNumber: number) =>
  invoke<SplitLapResult>("split_local_lap", { path, lapNumber });

export const analyzeBytes = (bytes: Uint8Array, key: string) =>
  invoke<TelemetryFileInfo>("analyze_bytes", { bytes: Array.from(bytes), key });

export const extractSeries = (
  file: TelemetryFileInfo,
  lap: TelemetryLapInfo,
  varName: string,
  unit: string,
) => invoke<ChartSeries>("extract_series", { file, lap, varName, unit });

export const extractDelta = (
  file: TelemetryFileInfo,
  lap: TelemetryLapInfo,
  mainFile: TelemetryFileInfo,
  mainLap: TelemetryLapInfo,
) => invoke<ChartSeries>("extract_delta", { file, lap, mainFile, mainLap });

export const extractTrackMap = (file: TelemetryFileInfo, lap: TelemetryLapInfo) =>
  invoke<ChartSeries>("extract_track_map", { file, lap });

export const getChannelOptions = () => invoke<ChannelOption[]>("get_channel_options");

export const readTrackAssets = () => invoke<string | null>("read_track_assets");
export const writeTrackAssets = (assets: string) => invoke<null>("write_track_assets", { assets });
export const readTrackSvg = (trackId: number, layer: string) =>
  invoke<string | null>("read_track_svg", { trackId, layer });
export const writeTrackSvg = (trackId: number, layer: string, svg: string) =>
  invoke<null>("write_track_svg", { trackId, layer, svg });
