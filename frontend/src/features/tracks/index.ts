// The tracks' public side: the track-assets catalogue and drawing layers, their prefetch, and the
// safe form of a track's description.

export { sharedTrackId, usePrefetchTrackAssets } from "./prefetchTrackAssets";
export { sanitizeDescription } from "./sanitize";
export {
  loadTrackCatalog,
  loadTrackLayers,
  lookupTrackEntry,
  trackCatalogStore,
  trackPresentation,
  type TrackPresentation,
} from "./trackCatalog";
