// The analyzer's public side: the laps chosen for comparison and the tray that shows them.

export {
  ANALYZER_LIMIT,
  addAnalyzerLap,
  analyzerLapKey,
  analyzerSourceKind,
  analyzerStore,
  removeAnalyzerLap,
  replaceAnalyzerLaps,
  setAnalyzerOpen,
  type AnalyzerLap,
  type LapSource,
  type NewAnalyzerLap,
} from "./analyzerStore";
export { AnalyzerTrayEntry, analyzerFlyTarget } from "./AnalyzerTray";
