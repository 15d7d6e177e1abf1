// Start Analyze: every lap gets the bytes of its one-lap IBT file (cut locally or downloaded
// from the hub), then the analysis page opens.

import { Store } from "@tanstack/react-store";
import { exposeToBrowserTests } from "../../browserTestHandle";
import i18n from "../../i18n";
import { analyzerStore, setAnalyzerOpen, setLapBytes, type AnalyzerLap } from "./analyzerStore";
import { splitLocalLap } from "../../commands";
import { downloadCloudLap, type DownloadProgress } from "./download";

export type PreparePhase = "idle" | "preparing" | "done" | "error";

export interface PrepareState {
  phase: PreparePhase;
  error: string | null;
  progress: Record<string, DownloadProgress>;
}

export const prepareStore = new Store<PrepareState>({ phase: "idle", error: null, progress: {} });
exposeToBrowserTests({ prepareStore });

export interface PrepareDeps {
  download: typeof downloadCloudLap;
  split: typeof splitLocalLap;
  navigate: (to: string) => void;
}

async function prepareLap(lap: AnalyzerLap, deps: PrepareDeps): Promise<void> {
  if (lap.bytes) return;
  if (lap.source === "server") {
    if (!lap.partMd5)
      throw i18n.t("library.missingDownloadInfo", { name: lap.displayName, lap: lap.displayText });
    const md5 = lap.partMd5;
    const bytes = await deps.download(md5, (p) =>
      prepareStore.setState((s) => ({ ...s, progress: { ...s.progress, [lap.key]: p } })),
    );
    setLapBytes(lap.key, bytes, md5);
    return;
  }
  const split = await deps.split(lap.fileKey, lap.lapNumber);
  setLapBytes(lap.key, split.bytes, split.md5);
}

export async function startAnalyze(deps: PrepareDeps): Promise<boolean> {
  if (prepareStore.state.phase === "preparing") return false;
  const laps = analyzerStore.state.laps;
  prepareStore.setState(() => ({ phase: "preparing", error: null, progress: {} }));
  try {
    await Promise.all(laps.map((lap) => prepareLap(lap, deps)));
  } catch (e) {
    const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
    console.error("[analyzer] 准备圈数据失败:", text);
    prepareStore.setState((s) => ({ ...s, phase: "error", error: text }));
    return false;
  }
  prepareStore.setState((s) => ({ ...s, phase: "done" }));
  setAnalyzerOpen(false);
  deps.navigate("/analysis");
  return true;
}
