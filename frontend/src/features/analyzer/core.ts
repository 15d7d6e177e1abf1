// The commands and records this area uses, from the command client.

export {
  analyzeBytes,
  batched,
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
export type { NumberList, SeriesData } from "../../commands";
export type {
  ChannelOption,
  ChartSeries,
  LapFlag,
  TelemetryFileInfo,
  TelemetryLapInfo,
} from "../../records";
