// The commands and records this area uses, from the command client.

export {
  analyzeBytes,
  extractDelta,
  extractSeries,
  extractTrackMap,
  getChannelOptions,
  readTrackAssets,
  readTrackSvg,
  splitLocalLap,
  writeTrackAssets,
  writeTrackSvg,
} from "../../commands";
export type {
  ChannelOption,
  ChartSeries,
  LapFlag,
  TelemetryFileInfo,
  TelemetryLapInfo,
} from "../../records";
