// The track-assets catalogue (one JSON object keyed by track id) and the drawing layers of one
// track, cached on disk through the program, published in trackCatalogStore.

import { Store } from "@tanstack/react-store";
import {
  readTrackAssets,
  readTrackSvg,
  writeTrackAssets,
  writeTrackSvg,
  type TrackSvgLayer,
} from "../../commands";
import { fetch as shellFetch } from "../../shell";

export interface TrackCatalogEntry {
  track_map?: unknown;
  track_map_layers?: unknown;
  north?: unknown;
  folder?: unknown;
  small_image?: unknown;
  logo?: unknown;
  detail_copy?: unknown;
  [key: string]: unknown;
}

export type TrackCatalog = Record<string, TrackCatalogEntry>;

export type CatalogStatus = "idle" | "loading" | "ready" | "error";

export interface TrackEntryState {
  status: "loading" | "ready" | "error";
  layers?: Record<string, string>;
  northDeg?: number | null;
}

export interface TrackCatalogState {
  catalogStatus: CatalogStatus;
  byTrackId: Record<number, TrackEntryState>;
}

// Build-time addresses of the outside services; test builds point them at loopback.
export const TRACK_ASSETS_URL: string =
  (import.meta.env.VITE_TRACK_ASSETS_URL as string | undefined) ??
  "https://track-assets.gridlune.com/data/track/assets";
export const TRACK_IMAGE_HOST: string =
  (import.meta.env.VITE_TRACK_IMAGE_HOST as string | undefined) ??
  "https://images-static.iracing.com";

// --- pure helpers --------------------------------------------------------------------------

const NORTH = /^\s*(-?\d+(?:\.\d+)?)\s*deg\s*$/i;

export function parseNorthDeg(value: unknown): number | null {
  if (typeof value !== "string") return null;
  const m = NORTH.exec(value);
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isFinite(n) ? n : null;
}

const SCHEME = /^https?:\/\//i;

export function joinTrackImageUrl(...parts: unknown[]): string | null {
  const kept = parts
    .filter((p): p is string => typeof p === "string" && p.trim() !== "")
    .map((p) => p.trim());
  if (kept.length === 0) return null;
  const strip = (p: string) => p.replace(/^\/+|\/+$/g, "");
  const baseAt = kept.findIndex((p) => SCHEME.test(p));
  if (baseAt >= 0) {
    const base = kept[baseAt]!.replace(/\/+$/, "");
    const rest = kept
      .slice(baseAt + 1)
      .map(strip)
      .filter((p) => p !== "");
    return [base, ...rest].join("/");
  }
  const joined = kept
    .map(strip)
    .filter((p) => p !== "")
    .join("/");
  if (joined === "") return null;
  return `${TRACK_IMAGE_HOST.replace(/\/+$/, "")}/${joined}`;
}

export function trackLayerUrls(entry: TrackCatalogEntry): { id: string; url: string }[] {
  const map = typeof entry.track_map === "string" ? entry.track_map : "";
  if (/\.svg$/i.test(map)) return [{ id: "active", url: map }];
  const layers = entry.track_map_layers;
  if (layers === null || typeof layers !== "object" || Array.isArray(layers)) return [];
  if (map === "") return [];
  const base = map.endsWith("/") ? map : `${map}/`;
  const out: { id: string; url: string }[] = [];
  for (const [id, address] of Object.entries(layers as Record<string, unknown>)) {
    if (typeof address !== "string" || address === "") continue;
    try {
      out.push({ id, url: new URL(address, base).toString() });
    } catch {
      // An address that cannot be resolved is left out.
    }
  }
  return out;
}

export function lookupTrackEntry(
  catalogue: TrackCatalog | null | undefined,
  trackId: number,
): TrackCatalogEntry | null {
  if (!catalogue) return null;
  const entry = catalogue[String(trackId)];
  return entry !== null && typeof entry === "object" ? entry : null;
}

export interface TrackPresentation {
  backgroundUrl: string | null;
  logoUrl: string | null;
  description: string | null;
}

export function trackPresentation(entry: TrackCatalogEntry | null): TrackPresentation | null {
  if (!entry) return null;
  const backgroundUrl =
    entry.folder && entry.small_image ? joinTrackImageUrl(entry.folder, entry.small_image) : null;
  const logoUrl = entry.logo ? joinTrackImageUrl(entry.logo) : null;
  const description =
    typeof entry.detail_copy === "string" && entry.detail_copy.trim() !== ""
      ? entry.detail_copy
      : null;
  if (!backgroundUrl && !logoUrl && !description) return null;
  return { backgroundUrl, logoUrl, description };
}

// --- loads ----------------------------------------------------------------------------------

export interface TrackIo {
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  readAssets: () => Promise<string | null>;
  writeAssets: (text: string) => Promise<unknown>;
  readSvg: (trackId: number, layer: string) => Promise<string | null>;
  writeSvg: (trackId: number, layer: string, svg: string) => Promise<unknown>;
}

const realIo: TrackIo = {
  fetch: (url, init) => shellFetch(url, init),
  readAssets: readTrackAssets,
  writeAssets: writeTrackAssets,
  readSvg: (trackId, layer) => readTrackSvg(trackId, layer as TrackSvgLayer),
  writeSvg: (trackId, layer, svg) => writeTrackSvg(trackId, svg, layer as TrackSvgLayer),
};

function isObject(v: unknown): v is TrackCatalog {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export type TrackCatalogLoader = ReturnType<typeof createTrackCatalog>;

// The catalogue and the tracks' layers, loaded through `io` and published in their own store.
export function createTrackCatalog(io: TrackIo = realIo) {
  const store = new Store<TrackCatalogState>({
    catalogStatus: "idle",
    byTrackId: {},
  });

  function setCatalogStatus(status: CatalogStatus): void {
    if (store.state.catalogStatus === status) return;
    store.setState((s) => ({ ...s, catalogStatus: status }));
  }

  function setEntry(trackId: number, entry: TrackEntryState): void {
    store.setState((s) => ({ ...s, byTrackId: { ...s.byTrackId, [trackId]: entry } }));
  }

  function markTrackLoading(trackId: number): void {
    if (store.state.byTrackId[trackId]?.status === "ready") return;
    setEntry(trackId, { status: "loading" });
  }

  function markTrackReady(
    trackId: number,
    layers: Record<string, string>,
    northDeg: number | null = null,
  ): void {
    setEntry(trackId, { status: "ready", layers, northDeg });
  }

  function markTrackError(trackId: number): void {
    const prev = store.state.byTrackId[trackId];
    setEntry(trackId, { ...prev, status: "error" });
  }

  let catalogue: TrackCatalog | null = null;
  let catalogueLoad: Promise<TrackCatalog> | null = null;
  const layerLoads = new Map<number, Promise<Record<string, string> | null>>();

  async function fetchCatalogue(): Promise<TrackCatalog> {
    console.info(`[track] GET ${TRACK_ASSETS_URL}`);
    let response: Response;
    try {
      response = await io.fetch(TRACK_ASSETS_URL, { method: "GET" });
    } catch (e) {
      throw `赛道数据拉取失败（网络）：${String(e)}`;
    }
    if (response.status < 200 || response.status > 299)
      throw `赛道数据拉取失败：HTTP ${response.status}`;
    const parsed: unknown = JSON.parse(await response.text());
    if (!isObject(parsed)) throw "赛道数据格式错误：预期为对象";
    return parsed;
  }

  function loadTrackCatalog(force = false): Promise<TrackCatalog> {
    if (!force) {
      if (catalogue) return Promise.resolve(catalogue);
      if (catalogueLoad) return catalogueLoad;
    }
    const load = (async () => {
      setCatalogStatus("loading");
      if (!force) {
        try {
          const text = await io.readAssets();
          if (typeof text === "string") {
            try {
              const parsed: unknown = JSON.parse(text);
              if (isObject(parsed)) {
                catalogue = parsed;
                setCatalogStatus("ready");
                return parsed;
              }
            } catch {
              // an unreadable cache is fetched again
            }
          }
        } catch (e) {
          console.warn("[track] 读 assets.json 失败", e);
        }
      }
      try {
        const fresh = await fetchCatalogue();
        catalogue = fresh;
        setCatalogStatus("ready");
        io.writeAssets(JSON.stringify(fresh)).catch((e) =>
          console.warn("[track] 写 assets.json 失败", e),
        );
        return fresh;
      } catch (e) {
        setCatalogStatus("error");
        throw e;
      }
    })();
    catalogueLoad = load;
    const clear = () => {
      if (catalogueLoad === load) catalogueLoad = null;
    };
    load.then(clear, clear);
    return load;
  }

  async function findTrackEntry(trackId: number): Promise<TrackCatalogEntry | null> {
    let first: TrackCatalog;
    try {
      first = await loadTrackCatalog(false);
    } catch (e) {
      console.error(`[track] 赛道 ${trackId} 目录加载失败`, e);
      throw e;
    }
    const hit = lookupTrackEntry(first, trackId);
    if (hit) return hit;
    try {
      return lookupTrackEntry(await loadTrackCatalog(true), trackId);
    } catch (e) {
      console.error(`[track] 赛道 ${trackId} 目录刷新失败`, e);
      throw e;
    }
  }

  async function runLayerLoad(trackId: number): Promise<Record<string, string> | null> {
    markTrackLoading(trackId);
    let entry: TrackCatalogEntry | null;
    try {
      entry = await findTrackEntry(trackId);
    } catch (e) {
      console.error(`[track] 赛道 ${trackId} 数据加载异常`, e);
      markTrackError(trackId);
      return null;
    }
    if (!entry) {
      console.warn(`[track] 赛道 ${trackId} 不在全量赛道信息中`);
      markTrackError(trackId);
      return null;
    }
    const urls = trackLayerUrls(entry);
    if (urls.length === 0) {
      console.warn(`[track] 赛道 ${trackId} 无可用图层地址`);
      markTrackError(trackId);
      return null;
    }
    const kept: Record<string, string> = {};
    const cached = await Promise.all(
      urls.map(async ({ id }) => {
        try {
          return await io.readSvg(trackId, id);
        } catch (e) {
          console.warn(`[track] 赛道 ${trackId} 图层 ${id} 读缓存失败`, e);
          return null;
        }
      }),
    );
    await Promise.all(
      urls.map(async ({ id, url }, i) => {
        const text = cached[i];
        if (typeof text === "string" && text !== "") {
          kept[id] = text;
          return;
        }
        try {
          const response = await io.fetch(url, { method: "GET" });
          if (response.status < 200 || response.status > 299)
            throw `SVG 下载失败：HTTP ${response.status}`;
          const svg = await response.text();
          kept[id] = svg;
          io.writeSvg(trackId, id, svg).catch((e) =>
            console.warn(`[track] 写 ${id}.svg 失败（trackId=${trackId}）`, e),
          );
        } catch (e) {
          console.warn(`[track] 赛道 ${trackId} 图层 ${id} 下载失败：${url}`, e);
        }
      }),
    );
    if (!kept.active) {
      console.warn(`[track] 赛道 ${trackId} 主布局（active）图层不可用`);
      markTrackError(trackId);
      return null;
    }
    // Keep the catalogue's layer order.
    const ordered: Record<string, string> = {};
    for (const { id } of urls) if (kept[id] !== undefined) ordered[id] = kept[id];
    markTrackReady(trackId, ordered, parseNorthDeg(entry.north));
    return ordered;
  }

  function loadTrackLayers(trackId: number): Promise<Record<string, string> | null> {
    const current = store.state.byTrackId[trackId];
    if (current?.status === "ready" && current.layers) return Promise.resolve(current.layers);
    // A load under way fills the store; a second caller gets none and reads the store.
    if (current?.status === "loading") return Promise.resolve(null);
    const pending = layerLoads.get(trackId);
    if (pending) return pending;
    const load = runLayerLoad(trackId).finally(() => layerLoads.delete(trackId));
    layerLoads.set(trackId, load);
    return load;
  }

  return { store, loadTrackCatalog, findTrackEntry, loadTrackLayers };
}

// The page's catalogue.
const catalog = createTrackCatalog();
export const trackCatalogStore = catalog.store;
export const { loadTrackCatalog, findTrackEntry, loadTrackLayers } = catalog;
