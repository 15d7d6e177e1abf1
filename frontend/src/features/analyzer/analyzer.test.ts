import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  addAnalyzerLap,
  analyzerStore,
  lapWarningLevel,
  moveAnalyzerLap,
  removeAnalyzerLap,
  replaceAnalyzerLaps,
  setAnalyzerOpen,
  setLapColor,
  trayFlags,
  type NewAnalyzerLap,
} from "./analyzerStore";
import { classifyDownloadReply, downloadCloudLap, type HubAccess } from "./download";
import { md5Hex } from "./md5";
import { prepareStore, startAnalyze } from "./prepare";

function lap(n: number, over: Partial<NewAnalyzerLap> = {}): NewAnalyzerLap {
  return {
    source: "local",
    fileKey: `/t/file${n}.ibt`,
    lapNumber: n,
    displayName: `file${n}`,
    displayText: `Lap ${n + 1}`,
    driver: "D",
    car: "C",
    trackName: "T",
    durationSeconds: 90 + n,
    tickRate: 60,
    trackId: 7,
    flags: [],
    ...over,
  };
}

beforeEach(() => {
  analyzerStore.setState(() => ({ laps: [], analyzerOpen: false }));
  prepareStore.setState(() => ({ phase: "idle", error: null, progress: {} }));
});

describe("addAnalyzerLap", () => {
  it("answers by rule and keeps five laps at most", () => {
    for (let i = 0; i < 5; i++) expect(addAnalyzerLap(lap(i))).toBe("ok");
    expect(addAnalyzerLap(lap(5))).toBe("limit");
    expect(analyzerStore.state.laps).toHaveLength(5);
    expect(addAnalyzerLap(lap(2))).toBe("ok");
    expect(analyzerStore.state.laps).toHaveLength(5);
  });

  it("refuses another source kind and keeps duplicates single", () => {
    addAnalyzerLap(lap(0));
    expect(addAnalyzerLap(lap(1, { source: "server", partMd5: "ab" }))).toBe("source");
    expect(addAnalyzerLap(lap(0))).toBe("ok");
    expect(analyzerStore.state.laps.map((l) => l.key)).toEqual(["local:/t/file0.ibt:0"]);
    replaceAnalyzerLaps(lap(1, { source: "server", partMd5: "ab" }));
    expect(analyzerStore.state.laps).toHaveLength(1);
    expect(analyzerStore.state.laps[0]).toMatchObject({
      needsDownload: true,
      color: "#E53935",
      key: "server:/t/file1.ibt:1",
    });
  });

  it("gives the first free palette colour and frees it on removal", () => {
    for (let i = 0; i < 3; i++) addAnalyzerLap(lap(i));
    expect(analyzerStore.state.laps.map((l) => l.color)).toEqual(["#E53935", "#1E88E5", "#E91E63"]);
    removeAnalyzerLap("local:/t/file0.ibt:0");
    addAnalyzerLap(lap(9));
    expect(analyzerStore.state.laps.at(-1)!.color).toBe("#E53935");
    setLapColor("local:/t/file1.ibt:1", "#9C27B0");
    addAnalyzerLap(lap(8));
    expect(analyzerStore.state.laps.at(-1)!.color).toBe("#1E88E5");
  });
});

describe("moves, labels, warnings", () => {
  it("moves and ignores moves outside the list", () => {
    for (let i = 0; i < 3; i++) addAnalyzerLap(lap(i));
    moveAnalyzerLap(0, 2);
    expect(analyzerStore.state.laps.map((l) => l.lapNumber)).toEqual([1, 2, 0]);
    const before = analyzerStore.state;
    moveAnalyzerLap(0, 3);
    moveAnalyzerLap(-1, 0);
    moveAnalyzerLap(1, 1);
    expect(analyzerStore.state).toBe(before);
  });

  it("opens the tray only on change", () => {
    const before = analyzerStore.state;
    setAnalyzerOpen(false);
    expect(analyzerStore.state).toBe(before);
    setAnalyzerOpen(true);
    expect(analyzerStore.state.analyzerOpen).toBe(true);
  });

  it("warns above three laps", () => {
    expect(lapWarningLevel(3)).toBe("ok");
    expect(lapWarningLevel(4)).toBe("warn");
    for (let i = 0; i < 4; i++) addAnalyzerLap(lap(i));
    expect(trayFlags(analyzerStore.state.laps)).toMatchObject({ tooMany: true, warning: true });
    addAnalyzerLap(lap(4, { trackId: 9 }));
    expect(trayFlags(analyzerStore.state.laps).sameTrack).toBe(false);
  });
});

function reply(body: BodyInit | null, init: ResponseInit & { type?: string } = {}) {
  const headers = new Headers(init.headers);
  if (init.type) headers.set("Content-Type", init.type);
  return new Response(body, { status: init.status ?? 200, headers });
}

describe("download classification", () => {
  it.each([
    ["401 status", reply("x", { status: 401, type: "text/plain" }), { kind: "tokenRejected" }],
    ["binary", reply("IBT", { type: "application/octet-stream" }), { kind: "good" }],
    [
      "json 401 code",
      reply('{"success":false,"code":"401"}', { type: "application/json" }),
      { kind: "tokenRejected" },
    ],
    [
      "json message",
      reply('{"success":false,"code":500,"message":"boom","errorMsg":"e"}', {
        type: "application/json;charset=utf-8",
      }),
      { kind: "serviceError", text: "boom" },
    ],
    [
      "json errorMsg",
      reply('{"success":false,"errorMsg":"e"}', { type: "application/json" }),
      { kind: "serviceError", text: "e" },
    ],
    [
      "unparseable json",
      reply("x".repeat(300), { type: "application/json" }),
      { kind: "serviceError", text: "x".repeat(200) },
    ],
    [
      "json success true with 401 code is not a token failure",
      reply('{"success":true,"code":401}', { type: "application/json" }),
      { kind: "serviceError", text: '{"success":true,"code":401}' },
    ],
  ])("%s", async (_name, response, expected) => {
    expect(await classifyDownloadReply(response)).toEqual(expected);
  });
});

describe("downloadCloudLap", () => {
  const payload = new TextEncoder().encode("one lap of telemetry");
  const md5 = md5Hex(payload);

  function access(replies: (() => Response)[], refreshTo: string | null = "fresh") {
    const calls: { url: string; auth: string | null }[] = [];
    let i = 0;
    const a: HubAccess = {
      fsServer: async () => "http://127.0.0.1:9/",
      accessToken: () => "stale",
      refresh: vi.fn(async () => refreshTo),
      fetch: async (url, init) => {
        calls.push({ url, auth: new Headers(init?.headers).get("Authorization") });
        return replies[i++]!();
      },
    };
    return { a, calls };
  }

  it("computes MD5 like the reference", () => {
    expect(md5Hex(new Uint8Array())).toBe("d41d8cd98f00b204e9800998ecf8427e");
    expect(md5Hex(new TextEncoder().encode("The quick brown fox jumps over the lazy dog"))).toBe(
      "9e107d9d372bb6826bd81d3542a419d6",
    );
    expect(md5Hex(new Uint8Array(1000).fill(97))).toBe("cabe45dcc9ae5b66ba86600cca6b8ba8");
  });

  it("streams with progress and checks the MD5", async () => {
    const { a, calls } = access([
      () =>
        reply(payload, {
          type: "application/octet-stream",
          headers: { "Content-Length": String(payload.length) },
        }),
    ]);
    const progress: number[] = [];
    const bytes = await downloadCloudLap(md5, (p) => progress.push(p.loadedBytes), a);
    expect(Array.from(bytes)).toEqual(Array.from(payload));
    expect(progress.at(-1)).toBe(payload.length);
    expect(calls[0]).toEqual({
      url: `http://127.0.0.1:9/file/ibt?file=${md5}.ibt`,
      auth: "Bearer stale",
    });
  });

  it("refreshes once on a JSON 401 and repeats with the new token", async () => {
    const { a, calls } = access([
      () => reply('{"success":false,"code":401}', { type: "application/json" }),
      () => reply(payload, { type: "application/octet-stream" }),
    ]);
    const progress = vi.fn();
    await downloadCloudLap(md5, progress, a);
    expect(a.refresh).toHaveBeenCalledTimes(1);
    expect(calls.map((c) => c.auth)).toEqual(["Bearer stale", "Bearer fresh"]);
    expect(progress).not.toHaveBeenCalled(); // no Content-Length: whole body, no progress
  });

  it.each([
    ["404", [() => reply("no", { status: 404, type: "text/plain" })], `File not found: X.ibt`],
    [
      "second 401",
      [() => reply("", { status: 401 }), () => reply("", { status: 401 })],
      "Unexpected HTTP status: 401",
    ],
    ["500", [() => reply("x", { status: 500, type: "text/plain" })], "Unexpected HTTP status: 500"],
    [
      "service error",
      [() => reply('{"success":false,"message":"gone"}', { type: "application/json" })],
      "File download failed: gone",
    ],
  ])("fails on %s", async (_n, replies, text) => {
    const { a } = access(replies);
    await expect(downloadCloudLap("X", undefined, a)).rejects.toBe(text.replace("X.ibt", "X.ibt"));
  });

  it("refuses bytes whose MD5 differs", async () => {
    const { a } = access([() => reply("tampered", { type: "application/octet-stream" })]);
    await expect(downloadCloudLap(md5, undefined, a)).rejects.toMatch(/does not match/);
  });

  it("ends with the status failure when the refresh fails", async () => {
    const { a, calls } = access([() => reply("", { status: 401 })], null);
    await expect(downloadCloudLap(md5, undefined, a)).rejects.toBe("Unexpected HTTP status: 401");
    expect(calls).toHaveLength(1);
  });
});

describe("startAnalyze", () => {
  it("prepares all laps, keeps bytes of laps that succeeded, and navigates", async () => {
    addAnalyzerLap(lap(0, { source: "server", partMd5: "aa" }));
    addAnalyzerLap(lap(1, { source: "server" }));
    const navigate = vi.fn();
    const download = vi.fn(async () => new Uint8Array([1, 2]));
    const ok = await startAnalyze({ download, split: vi.fn(), navigate });
    expect(ok).toBe(false);
    expect(prepareStore.state).toMatchObject({
      phase: "error",
      error: "file1 · Lap 2: missing download info",
    });
    await Promise.resolve();
    expect(analyzerStore.state.laps[0]!.bytes).toEqual(new Uint8Array([1, 2]));
    removeAnalyzerLap("server:/t/file1.ibt:1");
    expect(await startAnalyze({ download, split: vi.fn(), navigate })).toBe(true);
    expect(download).toHaveBeenCalledTimes(1); // the prepared lap is not fetched again
    expect(navigate).toHaveBeenCalledWith("/analysis");
  });

  it("cuts local laps", async () => {
    addAnalyzerLap(lap(3));
    const split = vi.fn(async () => ({ bytes: Uint8Array.from([7, 8, 9]), md5: "m" }));
    await startAnalyze({ download: vi.fn(), split, navigate: vi.fn() });
    expect(split).toHaveBeenCalledWith("/t/file3.ibt", 3);
    expect(analyzerStore.state.laps[0]).toMatchObject({ partMd5: "m" });
    expect(Array.from(analyzerStore.state.laps[0]!.bytes!)).toEqual([7, 8, 9]);
  });
});
