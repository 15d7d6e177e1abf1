// Loads the track catalogue once at mount and a track's drawing layers whenever all laps of the
// analyzer share one track. Holder until the track catalogue is built.

export function usePrefetchTrackAssets(): void {}
