import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { sanitizeDescription } from "./sanitize";
import {
  createTrackCatalog,
  joinTrackImageUrl,
  parseNorthDeg,
  TRACK_ASSETS_URL,
  TRACK_IMAGE_HOST,
  trackLayerUrls,
  trackPresentation,
  type TrackCatalogLoader,
  type TrackIo,
} from "./trackCatalog";

describe("parseNorthDeg", () => {
  it.each([
    [" 12 DEG ", 12],
    ["-3.5deg", -3.5],
    ["0deg", 0],
    ["12°", null],
    [12, null],
    ["deg", null],
    ["1e3deg", null],
    ["--1deg", null],
    [null, null],
  ])("%j gives %j", (input, out) => expect(parseNorthDeg(input)).toBe(out));
});

describe("joinTrackImageUrl", () => {
  const host = TRACK_IMAGE_HOST.replace(/\/+$/, "");
  it.each([
    [["/a/b/", "c.jpg"], `${host}/a/b/c.jpg`],
    [["x", "https://cdn.example/imgs/", "/y.png"], "https://cdn.example/imgs/y.png"],
    [["HTTP://X.example//", "", "  ", "/z/"], "HTTP://X.example/z"],
    [["", " ", 5, null], null],
    [["//", "/"], null],
  ])("%j", (parts, out) => expect(joinTrackImageUrl(...parts)).toBe(out));
});

describe("trackLayerUrls", () => {
  it.each([
    [
      "single svg, any case",
      { track_map: "https://a.example/t/map.SVG" },
      [{ id: "active", url: "https://a.example/t/map.SVG" }],
    ],
    [
      "folder without slash",
      {
        track_map: "https://a.example/tracks/403",
        track_map_layers: { active: "active.svg", inactive: "../x/inactive.svg", empty: "", n: 3 },
      },
      [
        { id: "active", url: "https://a.example/tracks/403/active.svg" },
        { id: "inactive", url: "https://a.example/tracks/x/inactive.svg" },
      ],
    ],
    ["no layers", { track_map: "https://a.example/tracks/403/" }, []],
    ["no map", { track_map_layers: { active: "a.svg" } }, []],
  ])("%s", (_n, entry, out) => expect(trackLayerUrls(entry)).toEqual(out));

  it("presents only what is set", () => {
    expect(trackPresentation({ detail_copy: "  " })).toBeNull();
    expect(
      trackPresentation({ logo: "https://l.example/logo.png", detail_copy: "<p>x</p>" }),
    ).toEqual({
      backgroundUrl: null,
      logoUrl: "https://l.example/logo.png",
      description: "<p>x</p>",
    });
  });
});

describe("sanitizeDescription", () => {
  const html = (s: string) => renderToStaticMarkup(<>{sanitizeDescription(s)}</>);
  it.each([
    ["keeps formatting", "<p>A <b>fast</b><br>track</p>", "<p>A <b>fast</b><br/>track</p>"],
    ["drops scripts with content", "<p>x<script>alert(1)</script></p>", "<p>x</p>"],
    ["drops handlers", '<p onclick="alert(1)">x</p><img src=x onerror=alert(1)>', "<p>x</p>"],
    ["drops script links", '<a href="javascript:alert(1)">x</a>', "x"],
    ["drops hidden script links", '<a href=" java\tscript:alert(1)">x</a>', "x"],
    [
      "keeps safe links, outside the page",
      '<a href="https://t.example/" style="color:red" id="y">t</a>',
      '<a href="https://t.example/" target="_blank" rel="noopener noreferrer">t</a>',
    ],
    [
      "drops frames and styles",
      "<iframe src=x></iframe><style>*{}</style><object></object>ok",
      "ok",
    ],
    ["unwraps unknown elements", '<div class="c"><span>in</span></div>', "in"],
    ["drops svg with handlers", "<svg><a><animate onbegin=alert(1)></svg>t", "t"],
    ["escapes text", "&lt;img src=x onerror=alert(1)&gt;", "&lt;img src=x onerror=alert(1)&gt;"],
  ])("%s", (_n, input, out) => expect(html(input)).toBe(out));
});

function io(over: Partial<TrackIo> & { catalogue?: unknown } = {}) {
  const writes: string[] = [];
  const fetches: string[] = [];
  const base: TrackIo = {
    fetch: vi.fn(async (url: string) => {
      fetches.push(url);
      if (url === TRACK_ASSETS_URL)
        return new Response(
          JSON.stringify(
            over.catalogue ?? {
              "7": {
                track_map: "https://a.example/7/",
                track_map_layers: { active: "a.svg", inactive: "i.svg" },
                north: "90deg",
              },
            },
          ),
        );
      if (url.endsWith("a.svg")) return new Response("<svg id='a'/>");
      return new Response("no", { status: 404 });
    }),
    readAssets: vi.fn(async () => null),
    writeAssets: vi.fn(async (t: string) => writes.push(t)),
    readSvg: vi.fn(async () => null),
    writeSvg: vi.fn(async () => null),
  };
  return { io: { ...base, ...over }, writes, fetches };
}

describe("catalogue and layers", () => {
  // Each case loads through a catalogue of its own.
  let cat: TrackCatalogLoader;
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("takes a valid cache without any request", async () => {
    const t = io({ readAssets: async () => '{"1":{"north":"0deg"}}' });
    cat = createTrackCatalog(t.io);
    const [a, b] = await Promise.all([cat.loadTrackCatalog(), cat.loadTrackCatalog()]);
    expect(a).toBe(b);
    expect(t.fetches).toEqual([]);
    expect(cat.store.state.catalogStatus).toBe("ready");
  });

  it("refetches once for a track the cache lacks and rewrites the cache", async () => {
    const t = io({ readAssets: async () => '{"1":{}}', catalogue: { "2": {} } });
    cat = createTrackCatalog(t.io);
    expect(await cat.findTrackEntry(99)).toBeNull();
    expect(t.fetches).toEqual([TRACK_ASSETS_URL]);
    await Promise.resolve();
    expect(t.writes).toEqual(['{"2":{}}']);
    expect(await cat.loadTrackLayers(99)).toBeNull();
    expect(cat.store.state.byTrackId[99]!.status).toBe("error");
  });

  it("publishes ready layers with north when the active layer arrives", async () => {
    const t = io();
    cat = createTrackCatalog(t.io);
    // A second call while the first load runs gets none; the one load fills the store.
    const [layers, second] = await Promise.all([cat.loadTrackLayers(7), cat.loadTrackLayers(7)]);
    expect(second).toBeNull();
    expect(t.fetches.filter((u) => u.endsWith("a.svg"))).toHaveLength(1);
    expect(layers).toEqual({ active: "<svg id='a'/>" });
    expect(cat.store.state.byTrackId[7]).toEqual({
      status: "ready",
      layers: { active: "<svg id='a'/>" },
      northDeg: 90,
    });
    expect(await cat.loadTrackLayers(7)).toBe(layers);
  });

  it("marks the track failed when the active layer fails", async () => {
    const t = io({
      catalogue: {
        "7": {
          track_map: "https://a.example/7/",
          track_map_layers: { active: "x.svg", inactive: "a.svg" },
        },
      },
    });
    cat = createTrackCatalog(t.io);
    expect(await cat.loadTrackLayers(7)).toBeNull();
    expect(cat.store.state.byTrackId[7]!.status).toBe("error");
  });

  it("fails the catalogue on a non-object and a bad status", async () => {
    cat = createTrackCatalog(io({ catalogue: [1, 2] }).io);
    await expect(cat.loadTrackCatalog()).rejects.toBe("赛道数据格式错误：预期为对象");
    expect(cat.store.state.catalogStatus).toBe("error");
    cat = createTrackCatalog(io({ fetch: async () => new Response("", { status: 503 }) }).io);
    await expect(cat.loadTrackCatalog()).rejects.toBe("赛道数据拉取失败：HTTP 503");
  });
});

describe("prefetch", () => {
  it("loads layers only for one shared track above 0", async () => {
    const { sharedTrackId } = await import("./prefetchTrackAssets");
    expect(sharedTrackId([])).toBeNull();
    expect(sharedTrackId([{ trackId: 7 }, { trackId: 7 }])).toBe(7);
    expect(sharedTrackId([{ trackId: 7 }, { trackId: 8 }])).toBeNull();
    expect(sharedTrackId([{ trackId: 0 }])).toBeNull();
  });
});
