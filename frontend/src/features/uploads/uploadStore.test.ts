import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A fake core (the three upload commands) and a fake API service behind the shell's fetch.
const uploadBatch = vi.fn();
const uploadParts = vi.fn();
const retryBatch = vi.fn();
const shellFetch = vi.fn();
const listenFn = vi.fn();
vi.mock("../../commands", () => ({
  IBT_EVENT: "ibt://event",
  ibtUploadBatch: (...a: unknown[]) => uploadBatch(...a),
  ibtUploadParts: (...a: unknown[]) => uploadParts(...a),
  ibtRetryBatch: (...a: unknown[]) => retryBatch(...a),
  getConfig: async () => ({ bizServer: "https://api.test", fsServer: "https://hub.test" }),
  refreshSession: async () => {
    throw new Error("no refresh here");
  },
  getSession: async () => null,
  saveSession: async () => null,
  clearSession: async () => null,
}));
vi.mock("../../shell", () => ({
  fetch: (...a: unknown[]) => shellFetch(...a),
  listen: (...a: unknown[]) => listenFn(...a),
}));

import type { IbtEvent, IbtSplit, LapPart } from "../../records";
import { clearAccessToken, setAccessToken } from "../../services/apiClient";
import { resetServerConfigForTests } from "../../services/serverConfig";
import { resetSessionForTests, setSession, normalizeUser } from "../../services/session";
import { createUploadEvents } from "./uploadEvents";
import {
  checkHeldBatches,
  countBatches,
  createRequestBody,
  handleIbtEvent,
  resetUploadsForTests,
  retryAllFailed,
  retryFailedParts,
  uploadAllBatches,
  retryBatchPart,
  startBatchUpload,
  summarizeParts,
  uploadBatchPart,
  uploadStore,
  withBatchInOrder,
  type UploadBatch,
  type UploadPartState,
} from "./uploadStore";

function lapPart(partIndex: number, sourceLap = partIndex): LapPart {
  return {
    sourceLap,
    frameStart: partIndex * 100,
    frameEnd: partIndex * 100 + 99,
    frameCount: 100,
    lapTimeSecs: 80 + partIndex,
    fuelStart: 10,
    fuelConsumed: 1.5,
    hasFuel: true,
    flags: [],
    md5: `part-md5-${partIndex}`,
    partIndex,
    isBestLap: 0,
  };
}

function split(md5: string, sourceFile: string, parts: number): IbtSplit {
  return {
    sourceFile,
    sourceMd5: md5,
    splitAt: "2026-01-02T03:04:05Z",
    sourceFrameCount: 1000,
    tickRate: 60,
    fileMeta: {
      trackName: "Red Bull Ring",
      trackShortName: "RBR",
      trackConfig: "GP",
      trackId: 403,
      seriesId: 1,
      seasonId: 2,
      sessionId: 3,
      subsessionId: 4,
      leagueId: 0,
      raceWeek: 5,
      eventType: "Practice",
      sessionName: "PRACTICE",
      carScreenName: "AMG GT3",
      carPath: "amg",
      carId: 6,
      carClassId: 7,
      driverName: "Driver One",
      driverUserId: 8,
      carNumber: "9",
      lapBestLap: 2,
      lapBestLapTime: 81.5,
    },
    parts: Array.from({ length: parts }, (_, i) => lapPart(i + 1)),
  };
}

function ready(md5: string, autoUpload: boolean, parts = 3, sourceFile = `/t/${md5}.ibt`) {
  return {
    type: "ready",
    sourcePath: sourceFile,
    autoUpload,
    ...split(md5, sourceFile, parts),
  } as IbtEvent;
}

function reply(body: unknown) {
  return new Response(JSON.stringify(body), { status: 200 });
}

// The fake API: POST /telemetry answers the record with the given parts already held.
function serviceHolds(partIndices: number[], telemetryId: string | number = 77) {
  shellFetch.mockImplementation(async (_url: string, init: { body: string }) => {
    const sent = JSON.parse(init.body) as { parts: { partIndex: number }[] };
    return reply({
      success: true,
      code: 0,
      message: "ok",
      data: {
        telemetryId,
        parts: sent.parts.map((p) => ({
          partIndex: p.partIndex,
          isUpload: partIndices.includes(p.partIndex) ? 1 : 0,
        })),
      },
    });
  });
}

function batch(md5: string): UploadBatch {
  const b = uploadStore.state.batches.find((x) => x.sourceMd5 === md5);
  if (!b) throw new Error(`no batch ${md5}`);
  return b;
}

function telemetryPosts() {
  return shellFetch.mock.calls.filter(([url]) => String(url).endsWith("/telemetry"));
}

// The upload flow's subscriptions, made afresh for each case.
let subscribeUploadEvents: ReturnType<typeof createUploadEvents>;

beforeEach(() => {
  resetUploadsForTests();
  subscribeUploadEvents = createUploadEvents();
  resetSessionForTests();
  resetServerConfigForTests();
  for (const m of [uploadBatch, uploadParts, retryBatch, shellFetch, listenFn]) m.mockReset();
  uploadBatch.mockResolvedValue(3);
  uploadParts.mockImplementation(async (_md5: string, indices: number[]) => indices.length);
  retryBatch.mockResolvedValue(1);
  serviceHolds([]);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  clearAccessToken();
  vi.restoreAllMocks();
});

describe("summarizeParts", () => {
  const part = (status: UploadPartState["status"]): UploadPartState => ({
    partIndex: 1,
    status,
    lapNumber: 0,
    lapTimeSecs: 0,
  });
  it.each([
    ["no parts", [], { status: "pending", uploadedParts: 0, failedParts: 0, error: undefined }],
    ["all complete", ["complete", "complete"], { status: "complete", uploadedParts: 2 }],
    ["one uploading wins over a failure", ["uploading", "error"], { status: "uploading" }],
    [
      "a failure",
      ["complete", "error"],
      { status: "error", failedParts: 1, error: "1 part(s) failed to upload" },
    ],
    ["some still pending", ["complete", "pending"], { status: "pending", uploadedParts: 1 }],
  ] as const)("%s", (_name, statuses, expected) => {
    expect(summarizeParts(statuses.map(part))).toMatchObject(expected);
  });
});

describe("countBatches", () => {
  it("counts each status and the total", () => {
    const b = (status: UploadBatch["status"]) => ({ status }) as UploadBatch;
    expect(countBatches([b("pending"), b("uploading"), b("complete"), b("complete")])).toEqual({
      pending: 1,
      uploading: 1,
      complete: 2,
      error: 0,
      total: 4,
    });
  });
});

describe("the create request body", () => {
  it("copies the split's values, fills the placeholders and leaves the best lap out", () => {
    const body = createRequestBody(split("m1", "/t/a.ibt", 2));
    expect(Object.keys(body)).toEqual([
      "telemetryId",
      "sourceFile",
      "sourceMd5",
      "splitAt",
      "sourceFrameCount",
      "tickRate",
      "isTeamOpen",
      "isOpen",
      "isAllUpload",
      "userId",
      "userName",
      "isFavorite",
      "fileMeta",
      "parts",
    ]);
    expect(body).toMatchObject({ telemetryId: "0", userId: "0", userName: "", isAllUpload: 0 });
    const meta = body.fileMeta as Record<string, unknown>;
    expect(meta).toMatchObject({ telemetryId: "0", seasonYear: 0, seasonQuarter: 0, trackId: 403 });
    expect(meta).not.toHaveProperty("lapBestLap");
    expect(meta).not.toHaveProperty("lapBestLapTime");
    expect((body.parts as unknown[])[1]).toEqual({
      partId: "0",
      telemetryId: "0",
      ...lapPart(2),
      url: "",
      isUpload: 0,
    });
  });

  it("sends leagueId 0 when the split has none", () => {
    const s = split("m1", "/t/a.ibt", 1);
    delete (s.fileMeta as { leagueId?: number }).leagueId;
    expect((createRequestBody(s).fileMeta as { leagueId: number }).leagueId).toBe(0);
  });
});

describe("batches on the picker's events", () => {
  it.each([
    // name, signed in, autoUpload, what follows
    // Until the first progress event the created batch shows its parts' summary.
    ["signed in, automatic", true, true, { create: 1, batchCmd: 1, status: "pending" }],
    ["signed in, by request", true, false, { create: 0, batchCmd: 0, status: "pending" }],
    ["signed out, automatic", false, true, { create: 0, batchCmd: 0, status: "pending" }],
  ] as const)("a ready event %s", async (_n, signedIn, auto, expected) => {
    if (signedIn) setAccessToken("tok");
    await handleIbtEvent(ready("m1", auto));
    expect(telemetryPosts()).toHaveLength(expected.create);
    expect(uploadBatch).toHaveBeenCalledTimes(expected.batchCmd);
    const b = batch("m1");
    expect(b.status).toBe(expected.status);
    expect(b.needsLogin).toBe(!signedIn);
    expect(b.split?.sourceMd5).toBe("m1");
    expect(b).toMatchObject({
      driverName: "Driver One",
      trackName: "Red Bull Ring",
      totalParts: 3,
    });
  });

  it("creates the record before the batch command, with the bearer token", async () => {
    setAccessToken("tok");
    const order: string[] = [];
    shellFetch.mockImplementation(
      async (url: string, init: { headers: Record<string, string> }) => {
        order.push(`POST ${new URL(url).pathname} ${init.headers.Authorization}`);
        return reply({
          success: true,
          code: 0,
          message: "ok",
          data: { telemetryId: 5, parts: [] },
        });
      },
    );
    uploadBatch.mockImplementation(async () => order.push("ibt_upload_batch"));
    await handleIbtEvent(ready("m1", true));
    expect(order).toEqual(["POST /telemetry Bearer tok", "ibt_upload_batch"]);
    expect(batch("m1")).toMatchObject({ createState: "ready", telemetryId: "5" });
  });

  it.each([
    ["none held: the whole batch", [], { batch: 1, parts: null, status: "pending" }],
    ["two held: the other part only", [1, 3], { batch: 0, parts: [2], status: "pending" }],
    ["part 2 held: the others in part order", [2], { batch: 0, parts: [1, 3], status: "pending" }],
    ["all held: no command at all", [1, 2, 3], { batch: 0, parts: null, status: "complete" }],
  ] as const)("a create reply with %s", async (_n, held, expected) => {
    setAccessToken("tok");
    serviceHolds([...held]);
    await handleIbtEvent(ready("m1", true));
    expect(uploadBatch).toHaveBeenCalledTimes(expected.batch);
    if (expected.parts) expect(uploadParts).toHaveBeenCalledWith("m1", expected.parts);
    else expect(uploadParts).not.toHaveBeenCalled();
    const b = batch("m1");
    expect(b.status).toBe(expected.status);
    expect(b.uploadedParts).toBe(held.length);
    for (const p of b.parts)
      expect(p.status === "complete").toBe(held.includes(p.partIndex as never));
  });

  it("keeps an empty batch pending", async () => {
    setAccessToken("tok");
    serviceHolds([]);
    await handleIbtEvent(ready("m1", true, 0));
    expect(batch("m1").status).toBe("pending");
    expect(uploadBatch).not.toHaveBeenCalled();
  });

  it.each([
    ["a refusal with errorMsg", { success: false, errorMsg: "配额已满", message: "x" }, "配额已满"],
    ["a refusal with a message only", { success: false, message: "bad" }, "bad"],
    ["a bare refusal", { success: false }, "Failed to create batch"],
  ])("%s fails the batch and leaves the record to be created again", async (_n, body, text) => {
    setAccessToken("tok");
    shellFetch.mockImplementation(async () => reply(body));
    await handleIbtEvent(ready("m1", true));
    expect(batch("m1")).toMatchObject({ status: "error", error: text, createState: "idle" });
    expect(uploadBatch).not.toHaveBeenCalled();

    serviceHolds([]);
    await startBatchUpload("m1");
    expect(telemetryPosts()).toHaveLength(2);
    expect(uploadBatch).toHaveBeenCalledTimes(1);
  });

  it("shows a core refusal unchanged on the batch", async () => {
    setAccessToken("tok");
    uploadBatch.mockRejectedValue("未登录（缺少 token 或 userId），无法上传");
    await handleIbtEvent(ready("m1", true));
    expect(batch("m1")).toMatchObject({
      status: "error",
      error: "未登录（缺少 token 或 userId），无法上传",
    });
  });

  it("ignores a second ready event while the first one's start runs", async () => {
    setAccessToken("tok");
    let release: () => void = () => undefined;
    uploadBatch.mockImplementation(() => new Promise<number>((r) => (release = () => r(3))));
    const first = handleIbtEvent(ready("m1", true));
    await vi.waitFor(() => expect(uploadBatch).toHaveBeenCalled());
    await handleIbtEvent(ready("m1", true));
    release();
    await first;
    expect(uploadStore.state.batches).toHaveLength(1);
    expect(telemetryPosts()).toHaveLength(1);
  });

  it("moves parts by progress events and settles on complete", async () => {
    setAccessToken("tok");
    await handleIbtEvent(ready("m1", true, 2));
    const progress = (partIndex: number, status: string, done: number, error?: string) =>
      handleIbtEvent({
        type: "progress",
        sourceMd5: "m1",
        partIndex,
        totalParts: 2,
        uploaded: 0,
        failed: 0,
        status,
        partBytesDone: done,
        partBytesTotal: 1000,
        error: error ?? null,
      } as IbtEvent);
    await progress(1, "uploading", 400);
    expect(batch("m1").parts[0]).toMatchObject({ status: "uploading", bytesDone: 400 });
    await progress(1, "success", 1000);
    await progress(2, "failed", 10, "MD5 校验失败");
    await handleIbtEvent({ type: "complete", sourceMd5: "m1", uploaded: 1, failed: 1 });
    const b = batch("m1");
    expect(b.parts[1]).toMatchObject({ status: "error", error: "MD5 校验失败" });
    expect(b).toMatchObject({
      status: "error",
      uploadedParts: 1,
      failedParts: 1,
      error: "1 part(s) failed to upload",
    });
  });

  it("drops a removed batch and ignores events of unknown batches", async () => {
    await handleIbtEvent(ready("m1", false));
    await handleIbtEvent(ready("m2", false));
    await handleIbtEvent({ type: "removed", sourceMd5: "m1", sourcePath: "/t/m1.ibt" });
    await handleIbtEvent({ type: "complete", sourceMd5: "zz", uploaded: 0, failed: 0 });
    expect(uploadStore.state.batches.map((b) => b.sourceMd5)).toEqual(["m2"]);
  });

  it("lists batches in natural order of their source files", async () => {
    for (const name of ["b_10.ibt", "a.ibt", "b_2.ibt"])
      await handleIbtEvent(ready(name, false, 1, `C:\\t\\${name}`));
    expect(uploadStore.state.batches.map((b) => b.sourceFile)).toEqual([
      "C:\\t\\a.ibt",
      "C:\\t\\b_2.ibt",
      "C:\\t\\b_10.ibt",
    ]);
  });

  it("inserts each batch where a full sort would put it, equal names in arrival order", () => {
    const named = (sourceFile: string, sourceMd5: string) =>
      ({ sourceFile, sourceMd5 }) as UploadBatch;
    const arrivals = [
      ["s_7.ibt", "a"],
      ["s_10.ibt", "b"],
      ["s_1.ibt", "c"],
      ["s_7.ibt", "d"],
      ["r.ibt", "e"],
      ["s_100.ibt", "f"],
      ["s_7.ibt", "g"],
      ["t.ibt", "h"],
      ["s_2.ibt", "i"],
    ] as const;
    let list: UploadBatch[] = [];
    for (const [file, md5] of arrivals) list = withBatchInOrder(list, named(file, md5));
    expect(list.map((b) => b.sourceMd5)).toEqual(["e", "c", "i", "a", "d", "g", "b", "f", "h"]);
  });
});

describe("single parts", () => {
  it("sends one create request for two quick Upload presses, then one command per part", async () => {
    await handleIbtEvent(ready("m1", false));
    setAccessToken("tok");
    let answer: () => void = () => undefined;
    shellFetch.mockImplementation(
      () =>
        new Promise((r) => {
          answer = () =>
            r(
              reply({ success: true, code: 0, message: "ok", data: { telemetryId: 9, parts: [] } }),
            );
        }),
    );
    const a = uploadBatchPart("m1", 1);
    const b = uploadBatchPart("m1", 2);
    await vi.waitFor(() => expect(telemetryPosts()).toHaveLength(1));
    answer();
    await Promise.all([a, b]);
    expect(telemetryPosts()).toHaveLength(1);
    expect(uploadParts.mock.calls).toEqual([
      ["m1", [1]],
      ["m1", [2]],
    ]);
    expect(batch("m1").parts.map((p) => p.status)).toEqual(["uploading", "uploading", "pending"]);
  });

  it("fails the part, not the batch list, when nobody is signed in", async () => {
    await handleIbtEvent(ready("m1", false));
    await handleIbtEvent(ready("m2", false));
    await uploadBatchPart("m1", 2);
    expect(batch("m1").parts[1]).toMatchObject({
      status: "error",
      error: "Not signed in; cannot upload",
    });
    expect(batch("m1").error).toBe("Not signed in; cannot upload");
    expect(batch("m2").status).toBe("pending");
    expect(telemetryPosts()).toHaveLength(0);
  });

  it("fails the part when the core starts nothing", async () => {
    setAccessToken("tok");
    await handleIbtEvent(ready("m1", false));
    uploadParts.mockResolvedValue(0);
    await uploadBatchPart("m1", 1);
    expect(batch("m1").parts[0]).toMatchObject({
      status: "error",
      error: "Upload did not start; please retry",
    });
  });

  it.each([
    ["starts the part again", 1, null, { status: "pending", error: undefined }],
    [
      "keeps the earlier text when nothing started",
      0,
      null,
      { status: "error", error: "HTTP 500" },
    ],
    ["shows the core's refusal", 1, "批次不存在: m1", { status: "error", error: "批次不存在: m1" }],
  ] as const)("a retry %s", async (_n, started, refusal, expected) => {
    setAccessToken("tok");
    await handleIbtEvent(ready("m1", true, 2));
    await handleIbtEvent({
      type: "progress",
      sourceMd5: "m1",
      partIndex: 2,
      totalParts: 2,
      uploaded: 0,
      failed: 1,
      status: "failed",
      partBytesDone: 0,
      partBytesTotal: 10,
      error: "HTTP 500",
    });
    if (refusal) retryBatch.mockRejectedValue(new Error(refusal));
    else retryBatch.mockResolvedValue(started);
    const creates = telemetryPosts().length;
    await retryBatchPart("m1", 2);
    expect(retryBatch).toHaveBeenCalledWith("m1", 2);
    expect(batch("m1").parts[1]).toMatchObject(expected);
    expect(telemetryPosts()).toHaveLength(creates);
  });

  it("says the retry did not run when the part had no earlier text", async () => {
    await handleIbtEvent(ready("m1", false));
    retryBatch.mockResolvedValue(0);
    await retryBatchPart("m1", 1);
    expect(batch("m1").parts[0]).toMatchObject({ status: "error", error: "重试未执行" });
  });
});

describe("sign-in", () => {
  const session = () => ({
    accessToken: "tok",
    refreshToken: "rt",
    user: normalizeUser({ userId: "u-1" }),
  });

  async function subscribed() {
    let handler: (e: { payload: IbtEvent }) => void = () => undefined;
    listenFn.mockImplementation(async (_name: string, h: typeof handler) => {
      handler = h;
      return () => undefined;
    });
    const remove = await subscribeUploadEvents();
    expect(remove).toBeTypeOf("function");
    return { emit: (e: IbtEvent) => handler({ payload: e }), remove: remove! };
  }

  it("starts automatic batches one after the other and only unmarks the others", async () => {
    const { emit, remove } = await subscribed();
    emit(ready("a", true, 1, "/t/a.ibt"));
    emit(ready("b", false, 1, "/t/b.ibt"));
    emit(ready("c", true, 1, "/t/c.ibt"));
    expect(uploadStore.state.batches.every((b) => b.needsLogin)).toBe(true);

    const started: string[] = [];
    let inFlight = 0;
    uploadBatch.mockImplementation(async (md5: string) => {
      inFlight += 1;
      expect(inFlight).toBe(1);
      started.push(md5);
      await new Promise((r) => setTimeout(r, 5));
      inFlight -= 1;
      return 1;
    });
    setAccessToken("tok");
    setSession(session());
    await vi.waitFor(() => expect(started).toEqual(["a", "c"]));
    expect(batch("b")).toMatchObject({ needsLogin: false, status: "pending" });
    expect(batch("a").needsLogin).toBe(false);
    remove();
  });

  it("resumes only on a change from signed out to signed in", async () => {
    const { emit, remove } = await subscribed();
    setAccessToken("tok");
    setSession(session());
    emit(ready("a", false));
    // A refreshed session is no new sign-in: the batch stays as it is.
    setSession(session());
    await Promise.resolve();
    expect(batch("a").needsLogin).toBe(false);
    remove();
  });

  it("shares one subscription until its handle is called", async () => {
    listenFn.mockResolvedValue(() => undefined);
    const first = subscribeUploadEvents();
    expect(subscribeUploadEvents()).toBe(first);
    (await first)!();
    expect(subscribeUploadEvents()).not.toBe(first);
    expect(listenFn).toHaveBeenCalledTimes(2);
  });

  it("yields no handle when listening fails", async () => {
    listenFn.mockRejectedValue(new Error("no stream"));
    expect(await subscribeUploadEvents()).toBeNull();
  });
});

describe("hundreds of batches", () => {
  // The own list of the API service, holding the given source files with their held parts.
  function ownRecords(records: { md5: string; held: number[] }[], pageSize = 100) {
    shellFetch.mockImplementation(async (url: string) => {
      const u = new URL(String(url));
      if (u.pathname !== "/telemetry/ownPage") throw new Error(`unexpected ${url}`);
      const page = Number(u.searchParams.get("pageNum"));
      const list = records.slice((page - 1) * pageSize, page * pageSize).map((r) => ({
        telemetryId: `t-${r.md5}`,
        sourceMd5: r.md5,
        parts: [1, 2, 3].map((i) => ({ partIndex: i, isUpload: r.held.includes(i) ? 1 : 0 })),
      }));
      return reply({
        success: true,
        code: 0,
        data: { list, pages: Math.ceil(records.length / pageSize) },
      });
    });
  }

  it("keeps one batch per source MD5; a copy announced again makes its failed parts work again", async () => {
    setAccessToken("tok");
    await handleIbtEvent(ready("a", false, 3, "/t/a.ibt"));
    await handleIbtEvent({
      type: "progress",
      sourceMd5: "a",
      partIndex: 2,
      totalParts: 3,
      uploaded: 0,
      failed: 1,
      status: "failed",
      partBytesDone: 0,
      partBytesTotal: 0,
      error: "上传失败：busy",
    } as IbtEvent);
    expect(batch("a").status).toBe("error");
    await handleIbtEvent(ready("a", false, 3, "/t/copy of a.ibt"));
    expect(uploadStore.state.batches).toHaveLength(1);
    expect(batch("a")).toMatchObject({ status: "pending", failedParts: 0, error: undefined });
  });

  it("shows batches the service already holds as done, reading the own list only", async () => {
    setAccessToken("tok");
    for (const md5 of ["a", "b", "c"]) await handleIbtEvent(ready(md5, false));
    ownRecords(
      [
        { md5: "x", held: [1, 2, 3] },
        { md5: "a", held: [1, 2, 3] },
        { md5: "b", held: [2] },
      ],
      1,
    );
    await checkHeldBatches();
    expect(batch("a")).toMatchObject({
      status: "complete",
      uploadedParts: 3,
      createState: "ready",
    });
    expect(batch("b")).toMatchObject({ status: "pending", uploadedParts: 1, createState: "ready" });
    expect(batch("c")).toMatchObject({ status: "pending", uploadedParts: 0, createState: "idle" });
    // Pages until every record was read; nothing is created and nothing is sent.
    expect(shellFetch).toHaveBeenCalledTimes(3);
    expect(telemetryPosts()).toHaveLength(0);
    expect(uploadBatch).not.toHaveBeenCalled();
  });

  it("uploads every waiting batch once, and retries every failed part of a batch", async () => {
    setAccessToken("tok");
    for (const md5 of ["a", "b", "c"]) await handleIbtEvent(ready(md5, false));
    serviceHolds([]);
    await uploadAllBatches();
    expect(uploadBatch.mock.calls.map((c) => c[0]).sort()).toEqual(["a", "b", "c"]);
    expect(telemetryPosts()).toHaveLength(3);

    for (const i of [1, 3])
      await handleIbtEvent({
        type: "progress",
        sourceMd5: "b",
        partIndex: i,
        totalParts: 3,
        uploaded: 0,
        failed: 1,
        status: "failed",
        partBytesDone: 0,
        partBytesTotal: 0,
        error: "上传失败：busy",
      } as IbtEvent);
    retryBatch.mockResolvedValueOnce(0);
    await retryAllFailed();
    // The core's retry of every failed part (no part index); when it started nothing, the parts
    // keep their failures.
    expect(retryBatch.mock.calls).toEqual([["b", null]]);
    expect(batch("b")).toMatchObject({ status: "error", failedParts: 2 });
    expect(batch("b").parts[0]!.error).toBe("上传失败：busy");
    retryBatch.mockResolvedValueOnce(2);
    await retryFailedParts("b");
    expect(batch("b")).toMatchObject({ failedParts: 0 });
    expect(batch("b").parts.map((p) => p.status)).toEqual(["pending", "pending", "pending"]);
  });
});
