// The program's commands, one typed wrapper each, named after the command in lower camel case.
// Every other module calls the core through these; none spells a command name itself.
//
// The wrappers keep no state and add no handling: a failing command rejects with the core's error
// text. They never log their arguments or results (tokens and session records pass through here).

import { invoke, invokeBatched } from "./shell";
import type {
  AppConfig,
  AppConfigPatch,
  ChannelOption,
  ChartSeries,
  IracingStatus,
  IrmStatus,
  ScanSummary,
  SessionModel,
  SplitLapResult,
  TelemetryFileInfo,
  TelemetryLapInfo,
  UpdateMetadata,
  UserModel,
} from "./records";
import type { ClientErrorReport, SplitLap } from "./clientRecords";

// Sent with no payload; a close of the main window that needs the user's answer.
export const CLOSE_REQUESTED_EVENT = "window://close-requested";
export const IBT_EVENT = "ibt://event";
export const IRACING_STATUS_EVENT = "iracing://status";
export const INSPECT_CLOSED_EVENT = "inspect://closed";
export const LOG_EVENT = "log://log";

export type TrackSvgLayer = "active" | "inactive";

// --- session -------------------------------------------------------------------------------

export function getSession(): Promise<SessionModel | null> {
  return invoke("get_session");
}

export function saveSession(
  accessToken: string,
  refreshToken: string,
  user: UserModel,
): Promise<void> {
  return invoke("save_session", { accessToken, refreshToken, user });
}

export function clearSession(): Promise<void> {
  return invoke("clear_session");
}

export function refreshSession(staleAccessToken: string | null): Promise<SessionModel> {
  return invoke("refresh_session", { staleAccessToken });
}

// --- configuration and the program -----------------------------------------------------------

export function getConfig(): Promise<AppConfig> {
  return invoke("get_config");
}

export function setConfig(config: AppConfigPatch): Promise<void> {
  return invoke("set_config", { config });
}

export function isDevMode(): Promise<boolean> {
  return invoke("is_dev_mode");
}

export function handleCloseChoice(choice: "hide" | "exit", remember: boolean): Promise<void> {
  return invoke("handle_close_choice", { choice, remember });
}

export function setLaunchAtLogin(enabled: boolean): Promise<void> {
  return invoke("set_launch_at_login", { enabled });
}

export function isLaunchAtLoginSupported(): Promise<boolean> {
  return invoke("is_launch_at_login_supported");
}

export function setShowWindowOnNextLaunch(enabled: boolean): Promise<void> {
  return invoke("set_show_window_on_next_launch", { enabled });
}

export function checkUpdate(): Promise<UpdateMetadata | null> {
  return invoke("check_update");
}

export function reportClientError(report: ClientErrorReport): Promise<void> {
  return invoke("report_client_error", { ...report });
}

// --- telemetry files and analysis ------------------------------------------------------------

export function getChannelOptions(): Promise<ChannelOption[]> {
  return invoke("get_channel_options");
}

export function getDefaultTelemetryDir(): Promise<string> {
  return invoke("get_default_telemetry_dir");
}

// The telemetry folder the user chose in the settings, or null while none was chosen.
export function getChosenTelemetryDir(): Promise<string | null> {
  return invoke("get_chosen_telemetry_dir");
}

export function scanIbtMeta(directory: string): Promise<TelemetryFileInfo[]> {
  return invoke("scan_ibt_meta", { directory });
}

// The paths of the folder's .ibt entries, readable or not.
export function listIbtFiles(directory: string): Promise<string[]> {
  return invoke("list_ibt_files", { directory });
}

export function analyzeFile(path: string): Promise<TelemetryFileInfo> {
  return invoke("analyze_file", { path });
}

export async function splitLocalLap(path: string, lapNumber: number): Promise<SplitLap> {
  const result = await invoke<SplitLapResult>("split_local_lap", { path, lapNumber });
  return { bytes: Uint8Array.from(result.bytes), md5: result.md5 };
}

// `bytes` goes to the core as a JSON array of numbers, written by the bridge from the buffer.
export function analyzeBytes(
  bytes: Uint8Array | readonly number[],
  key: string,
): Promise<TelemetryFileInfo> {
  return invoke("analyze_bytes", {
    bytes: bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes),
    key,
  });
}

export function extractSeries(
  file: TelemetryFileInfo,
  lap: TelemetryLapInfo,
  varName: string,
  unit: string,
): Promise<ChartSeries> {
  return invoke("extract_series", { file, lap, varName, unit });
}

export function extractDelta(
  file: TelemetryFileInfo,
  lap: TelemetryLapInfo,
  mainFile: TelemetryFileInfo,
  mainLap: TelemetryLapInfo,
): Promise<ChartSeries> {
  return invoke("extract_delta", { file, lap, mainFile, mainLap });
}

export function extractTrackMap(
  file: TelemetryFileInfo,
  lap: TelemetryLapInfo,
): Promise<ChartSeries> {
  return invoke("extract_track_map", { file, lap });
}

// A series as the batched wrappers below give it: each list of numbers a Float64Array, or a plain
// list where it holds null. Read by index and length only.
export type NumberList = ArrayLike<number | null>;
export type SeriesData = Omit<ChartSeries, "x" | "y" | "time" | "pct"> & {
  x: NumberList;
  y: NumberList;
  time: NumberList;
  pct: NumberList;
};

// The same five commands for the analysis page's loads, through invokeBatched: the calls made in
// one turn travel in one exchange, and series, track maps and a lap's bytes come back with their
// numbers packed. Arguments and results are those of the wrappers above.
export const batched = {
  async splitLocalLap(path: string, lapNumber: number): Promise<SplitLap> {
    const result = await invokeBatched<Omit<SplitLapResult, "bytes"> & { bytes: NumberList }>(
      "split_local_lap",
      { path, lapNumber },
      { packed: true },
    );
    const { bytes } = result;
    return {
      bytes: bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>),
      md5: result.md5,
    };
  },
  analyzeBytes(bytes: Uint8Array | readonly number[], key: string): Promise<TelemetryFileInfo> {
    return invokeBatched("analyze_bytes", {
      bytes: bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes),
      key,
    });
  },
  extractSeries(
    file: TelemetryFileInfo,
    lap: TelemetryLapInfo,
    varName: string,
    unit: string,
  ): Promise<SeriesData> {
    return invokeBatched("extract_series", { file, lap, varName, unit }, { packed: true });
  },
  extractDelta(
    file: TelemetryFileInfo,
    lap: TelemetryLapInfo,
    mainFile: TelemetryFileInfo,
    mainLap: TelemetryLapInfo,
  ): Promise<SeriesData> {
    return invokeBatched("extract_delta", { file, lap, mainFile, mainLap }, { packed: true });
  },
  extractTrackMap(file: TelemetryFileInfo, lap: TelemetryLapInfo): Promise<SeriesData> {
    return invokeBatched("extract_track_map", { file, lap }, { packed: true });
  },
};

// --- the picker and its uploads --------------------------------------------------------------

export function ibtScan(): Promise<ScanSummary> {
  return invoke("ibt_scan");
}

export function ibtUploadBatch(sourceMd5: string): Promise<number> {
  return invoke("ibt_upload_batch", { sourceMd5 });
}

export function ibtUploadParts(sourceMd5: string, partIndices: number[]): Promise<number> {
  return invoke("ibt_upload_parts", { sourceMd5, partIndices });
}

// Without a part index, every failed part of the batch is retried.
export function ibtRetryBatch(sourceMd5: string, partIndex?: number | null): Promise<number> {
  return invoke("ibt_retry_batch", { sourceMd5, partIndex: partIndex ?? null });
}

// --- simulator and live capture --------------------------------------------------------------

export function getIracingConnection(): Promise<IracingStatus> {
  return invoke("get_iracing_connection");
}

export function getIrmStatus(): Promise<IrmStatus> {
  return invoke("get_irm_status");
}

// --- caches ----------------------------------------------------------------------------------

export function readBusinessErrorCodes(): Promise<string | null> {
  return invoke("read_business_error_codes");
}

export function writeBusinessErrorCodes(content: string): Promise<void> {
  return invoke("write_business_error_codes", { content });
}

export function readTrackAssets(): Promise<string | null> {
  return invoke("read_track_assets");
}

export function writeTrackAssets(assets: string): Promise<void> {
  return invoke("write_track_assets", { assets });
}

export function readTrackSvg(trackId: number, layer: TrackSvgLayer): Promise<string | null> {
  return invoke("read_track_svg", { trackId, layer });
}

export function writeTrackSvg(trackId: number, svg: string, layer: TrackSvgLayer): Promise<void> {
  return invoke("write_track_svg", { trackId, layer, svg });
}

// --- the shell's directory chooser -----------------------------------------------------------

// The chosen folder, or null when the user cancelled, the chooser yielded anything but one path,
// or the dialog facility failed (logged). The dialog client is loaded on first use.
export async function pickTelemetryDirectory(): Promise<string | null> {
  try {
    const { open } = await import("./shell/dialog");
    const chosen: unknown = await open({
      directory: true,
      multiple: false,
      title: "Select Telemetry Directory",
    });
    return typeof chosen === "string" ? chosen : null;
  } catch (e) {
    console.error("[fs] 选择遥测目录失败:", e);
    return null;
  }
}
