// Loads the track catalogue once at mount and a track's drawing layers whenever all laps of the
// analyzer share one track (the frame hands in that track), so that the drawings are usually
// ready before the analysis page opens and the analyzer tray's track warning shows their state.

import { useEffect } from "react";
import { loadTrackCatalog, loadTrackLayers } from "./trackCatalog";

export function sharedTrackId(laps: readonly { trackId: number }[]): number | null {
  if (laps.length === 0) return null;
  const id = laps[0]!.trackId;
  return id > 0 && laps.every((l) => l.trackId === id) ? id : null;
}

// trackId: the track all laps share (sharedTrackId), or null.
export function usePrefetchTrackAssets(trackId: number | null): void {
  useEffect(() => {
    loadTrackCatalog().catch((e) => console.error("[track] 启动预取赛道目录失败", e));
  }, []);
  useEffect(() => {
    if (trackId === null) return;
    loadTrackLayers(trackId).catch((e) => console.error(`[track] 加载赛道 ${trackId} 底图失败`, e));
  }, [trackId]);
}
