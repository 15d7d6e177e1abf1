// Upload batches: one per source file the core's picker has cut into lap parts. The core cuts and
// sends parts but never starts an upload by itself; this module decides when (on arrival when the
// batch may go automatically and someone is signed in, at the next sign-in otherwise, or on the
// user's request), makes sure the telemetry record exists on the API service first, and keeps the
// per-part and per-batch status that the panels and the library show.
//
// Everything here runs on the page's one event thread; the hazards are interleaved async flows,
// handled by the set of batches being started on arrival and by one create request per batch.

import { Store } from "@tanstack/react-store";
import { ibtRetryBatch, ibtUploadBatch, ibtUploadParts } from "../../commands";
import i18n from "../../i18n";
import type { IbtEvent, IbtSplit } from "../../records";
import { apiRequest, getAccessToken, type PageData } from "../../services/apiClient";
import { normalizeTelemetry, type CloudTelemetry } from "../../services/cloudRecords";
import { createTelemetry } from "../../services/cloudTelemetry";

export type UploadStatus = "pending" | "uploading" | "complete" | "error";
export type CreateState = "idle" | "creating" | "ready";

export interface UploadPartState {
  partIndex: number;
  status: UploadStatus;
  lapNumber: number;
  lapTimeSecs: number;
  bytesDone?: number;
  bytesTotal?: number;
  error?: string;
}

export interface UploadBatch {
  sourceMd5: string;
  sourceFile: string;
  status: UploadStatus;
  uploadedParts: number;
  totalParts: number;
  failedParts: number;
  parts: UploadPartState[];
  driverName: string;
  carScreenName: string;
  trackName: string;
  autoUpload: boolean;
  createState: CreateState;
  needsLogin: boolean;
  split?: IbtSplit;
  telemetryId?: string;
  error?: string;
}

export interface UploadState {
  batches: UploadBatch[];
}

export const uploadStore = new Store<UploadState>({ batches: [] });

// Natural order of source paths: "_2.ibt" before "_10.ibt".
const collator = new Intl.Collator(undefined, { numeric: true });

// The list with `batch` inserted after every batch that sorts before it or equal to it. The list
// is kept in order by every operation here, so a search finds the place: a first scan of a folder
// of hundreds of files adds hundreds of batches, one event each, and sorting the whole list on
// every one of them held the page for seconds.
export function withBatchInOrder(
  batches: readonly UploadBatch[],
  batch: UploadBatch,
): UploadBatch[] {
  let lo = 0;
  let hi = batches.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (collator.compare(batches[mid]!.sourceFile, batch.sourceFile) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return [...batches.slice(0, lo), batch, ...batches.slice(lo)];
}

// --- store operations ------------------------------------------------------------------------

export function addBatch(batch: UploadBatch): void {
  uploadStore.setState((s) => ({ ...s, batches: withBatchInOrder(s.batches, batch) }));
}

export function removeBatch(sourceMd5: string): void {
  uploadStore.setState((s) => ({
    ...s,
    batches: s.batches.filter((b) => b.sourceMd5 !== sourceMd5),
  }));
}

export function updateBatch(sourceMd5: string, change: (batch: UploadBatch) => UploadBatch): void {
  uploadStore.setState((s) => ({
    ...s,
    batches: s.batches.map((b) => (b.sourceMd5 === sourceMd5 ? change(b) : b)),
  }));
}

export function findBatch(sourceMd5: string): UploadBatch | undefined {
  return uploadStore.state.batches.find((b) => b.sourceMd5 === sourceMd5);
}

export interface BatchCounts {
  pending: number;
  uploading: number;
  complete: number;
  error: number;
  total: number;
}

export function countBatches(batches: readonly UploadBatch[]): BatchCounts {
  const counts: BatchCounts = { pending: 0, uploading: 0, complete: 0, error: 0, total: 0 };
  for (const b of batches) {
    counts[b.status] += 1;
    counts.total += 1;
  }
  return counts;
}

export interface PartsSummary {
  uploadedParts: number;
  failedParts: number;
  status: UploadStatus;
  error: string | undefined;
}

export function summarizeParts(parts: readonly UploadPartState[]): PartsSummary {
  let complete = 0;
  let failed = 0;
  let uploading = 0;
  for (const p of parts) {
    if (p.status === "complete") complete += 1;
    else if (p.status === "error") failed += 1;
    else if (p.status === "uploading") uploading += 1;
  }
  let status: UploadStatus = "pending";
  if (uploading > 0) status = "uploading";
  else if (failed > 0) status = "error";
  else if (parts.length > 0 && complete === parts.length) status = "complete";
  return {
    uploadedParts: complete,
    failedParts: failed,
    status,
    error: failed > 0 ? i18n.t("upload.partsFailed", { count: failed }) : undefined,
  };
}

function withSummary(batch: UploadBatch): UploadBatch {
  return { ...batch, ...summarizeParts(batch.parts) };
}

// --- the create request ----------------------------------------------------------------------

// The record as the API service creates it: the split's own values, and placeholders the
// service replaces. Keys in the service's order.
export function createRequestBody(split: IbtSplit): Record<string, unknown> {
  const m = split.fileMeta;
  return {
    telemetryId: "0",
    sourceFile: split.sourceFile,
    sourceMd5: split.sourceMd5,
    splitAt: split.splitAt,
    sourceFrameCount: split.sourceFrameCount,
    tickRate: split.tickRate,
    isTeamOpen: 0,
    isOpen: 0,
    isAllUpload: 0,
    userId: "0",
    userName: "",
    isFavorite: 0,
    fileMeta: {
      telemetryId: "0",
      trackName: m.trackName,
      trackShortName: m.trackShortName,
      trackConfig: m.trackConfig,
      trackId: m.trackId,
      seriesId: m.seriesId,
      seasonId: m.seasonId,
      seasonYear: 0,
      seasonQuarter: 0,
      sessionId: m.sessionId,
      subsessionId: m.subsessionId,
      leagueId: m.leagueId ?? 0,
      raceWeek: m.raceWeek,
      eventType: m.eventType,
      sessionName: m.sessionName,
      carScreenName: m.carScreenName,
      carPath: m.carPath,
      carId: m.carId,
      carClassId: m.carClassId,
      driverName: m.driverName,
      driverUserId: m.driverUserId,
      carNumber: m.carNumber,
    },
    parts: split.parts.map((p) => ({
      partId: "0",
      telemetryId: "0",
      sourceLap: p.sourceLap,
      frameStart: p.frameStart,
      frameEnd: p.frameEnd,
      frameCount: p.frameCount,
      lapTimeSecs: p.lapTimeSecs,
      fuelStart: p.fuelStart,
      fuelConsumed: p.fuelConsumed,
      hasFuel: p.hasFuel,
      flags: p.flags,
      md5: p.md5,
      partIndex: p.partIndex,
      isBestLap: p.isBestLap,
      url: "",
      isUpload: 0,
    })),
  };
}

// Parts the service already holds become complete and are never sent again.
function applyCreateReply(sourceMd5: string, record: CloudTelemetry | undefined): void {
  const held = new Set(
    (record?.parts ?? []).filter((p) => p.isUpload === 1).map((p) => p.partIndex),
  );
  updateBatch(sourceMd5, (b) =>
    withSummary({
      ...b,
      parts: b.parts.map((p) =>
        held.has(p.partIndex) ? { ...p, status: "complete", error: undefined } : p,
      ),
      createState: "ready",
      telemetryId: record?.telemetryId ? record.telemetryId : b.telemetryId,
    }),
  );
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

// The create request in flight per batch. It settles once its reply has been applied; it rejects
// only when the request itself failed, so a refused reply is reported by its sender alone.
const creating = new Map<string, Promise<string | null>>();

export async function ensureServerBatch(sourceMd5: string): Promise<void> {
  const batch = findBatch(sourceMd5);
  if (!batch || batch.createState === "ready") return;
  const pending = creating.get(sourceMd5);
  if (pending) {
    await pending;
    return;
  }
  if (getAccessToken() === "") throw new Error(i18n.t("upload.notLoggedIn"));
  const split = batch.split;
  if (!split) throw new Error(i18n.t("upload.uploadFailed"));

  updateBatch(sourceMd5, (b) => ({ ...b, createState: "creating" }));
  const backToIdle = () =>
    updateBatch(sourceMd5, (b) =>
      b.createState === "creating" ? { ...b, createState: "idle" } : b,
    );
  const request = (async (): Promise<string | null> => {
    try {
      const reply = await createTelemetry(createRequestBody(split));
      if (reply.success !== true) {
        backToIdle();
        return reply.errorMsg || reply.message || i18n.t("upload.createFailed");
      }
      applyCreateReply(sourceMd5, reply.data);
      return null;
    } catch (e) {
      backToIdle();
      throw e;
    }
  })();
  creating.set(sourceMd5, request);
  try {
    const refused = await request;
    if (refused !== null) throw new Error(refused);
  } finally {
    creating.delete(sourceMd5);
  }
}

// --- moving batches --------------------------------------------------------------------------

export async function startBatchUpload(sourceMd5: string): Promise<void> {
  const batch = findBatch(sourceMd5);
  if (!batch || !batch.split) return;
  try {
    updateBatch(sourceMd5, (b) => ({ ...b, status: "uploading", needsLogin: false }));
    await ensureServerBatch(sourceMd5);
    const current = findBatch(sourceMd5);
    if (!current) return;
    const remaining = current.parts.filter((p) => p.status !== "complete").map((p) => p.partIndex);
    if (remaining.length === 0) {
      updateBatch(sourceMd5, withSummary);
      return;
    }
    if (remaining.length === current.parts.length) {
      // 0 only says the core had already started this batch.
      await ibtUploadBatch(sourceMd5);
    } else if ((await ibtUploadParts(sourceMd5, remaining)) === 0) {
      throw new Error(i18n.t("upload.uploadFailed"));
    }
  } catch (e) {
    const text = errorText(e);
    console.error(`[upload] 批次上传失败 ${sourceMd5}:`, text);
    updateBatch(sourceMd5, (b) => ({ ...b, status: "error", error: text }));
  }
}

// One part's new status; a failure's own text goes under the batch.
function setPart(sourceMd5: string, partIndex: number, status: UploadStatus, error?: string): void {
  updateBatch(sourceMd5, (b) => {
    const parts = b.parts.map((p) => (p.partIndex === partIndex ? { ...p, status, error } : p));
    const summary = summarizeParts(parts);
    return {
      ...b,
      parts,
      ...summary,
      error: status === "error" ? (error ?? summary.error) : summary.error,
    };
  });
}

export async function uploadBatchPart(sourceMd5: string, partIndex: number): Promise<void> {
  try {
    await ensureServerBatch(sourceMd5);
    const part = findBatch(sourceMd5)?.parts.find((p) => p.partIndex === partIndex);
    if (!part || part.status === "complete") return;
    setPart(sourceMd5, partIndex, "uploading");
    if ((await ibtUploadParts(sourceMd5, [partIndex])) === 0)
      throw new Error(i18n.t("upload.uploadFailed"));
  } catch (e) {
    const text = errorText(e);
    console.error(`[upload] 分片上传失败 ${sourceMd5} part#${partIndex}:`, text);
    setPart(sourceMd5, partIndex, "error", text);
  }
}

// A part can only have failed once its batch's record exists: no create request here.
export async function retryBatchPart(sourceMd5: string, partIndex: number): Promise<void> {
  const part = findBatch(sourceMd5)?.parts.find((p) => p.partIndex === partIndex);
  const earlier = part?.error || "重试未执行";
  setPart(sourceMd5, partIndex, "pending");
  try {
    if ((await ibtRetryBatch(sourceMd5, partIndex)) === 0)
      setPart(sourceMd5, partIndex, "error", earlier);
  } catch (e) {
    const text = errorText(e);
    console.error(`[upload] 重试失败 ${sourceMd5} part#${partIndex}:`, text);
    setPart(sourceMd5, partIndex, "error", text);
  }
}

// Batches that arrived while nobody was signed in, one after the other in list order. Those not
// started are first checked against what the service already holds.
export async function resumeBatchesAfterLogin(): Promise<void> {
  if (getAccessToken() === "") return;
  const waiting = uploadStore.state.batches.filter((b) => b.needsLogin && b.createState === "idle");
  for (const b of waiting) {
    if (!b.autoUpload) updateBatch(b.sourceMd5, (x) => ({ ...x, needsLogin: false }));
  }
  scheduleHeldCheck(0);
  for (const b of waiting) {
    if (b.autoUpload) await startBatchUpload(b.sourceMd5);
  }
}

// Whether the batch is work the driver may start: waiting, and not moving already.
function isStartable(b: UploadBatch): boolean {
  return b.status === "pending" && b.split !== undefined && b.createState !== "creating";
}

export function startableBatches(batches: readonly UploadBatch[]): UploadBatch[] {
  return batches.filter(isStartable);
}

export function retryableBatches(batches: readonly UploadBatch[]): UploadBatch[] {
  return batches.filter((b) => b.status === "error");
}

let uploadingAll = false;
// Batches started at once by "Upload all": a few keep the core's upload slots busy while the
// next records are created, without asking for hundreds of records at the same moment.
const UPLOAD_ALL_AT_ONCE = 4;

// "Upload all": every waiting batch, in list order, a few at a time (each batch's parts go in
// parallel within the core's upload slots).
export async function uploadAllBatches(): Promise<void> {
  if (uploadingAll || getAccessToken() === "") return;
  uploadingAll = true;
  try {
    const queue = startableBatches(uploadStore.state.batches).map((b) => b.sourceMd5);
    let next = 0;
    const worker = async () => {
      while (next < queue.length) {
        const md5 = queue[next++]!;
        const current = findBatch(md5);
        if (current && isStartable(current)) await startBatchUpload(md5);
      }
    };
    await Promise.all(Array.from({ length: UPLOAD_ALL_AT_ONCE }, worker));
  } finally {
    uploadingAll = false;
  }
}

// Every failed part of one batch through the core's retry of all of them; a batch that failed
// before any part was sent (its record could not be created) is started again.
export async function retryFailedParts(sourceMd5: string): Promise<void> {
  const batch = findBatch(sourceMd5);
  if (!batch) return;
  const failed = batch.parts.filter((p) => p.status === "error");
  if (failed.length === 0) {
    if (batch.status === "error") await startBatchUpload(sourceMd5);
    return;
  }
  const earlier = new Map(failed.map((p) => [p.partIndex, p.error || "重试未执行"]));
  updateBatch(sourceMd5, (b) =>
    withSummary({
      ...b,
      parts: b.parts.map((p) =>
        earlier.has(p.partIndex) ? { ...p, status: "pending", error: undefined } : p,
      ),
    }),
  );
  const restore = (text?: string) =>
    updateBatch(sourceMd5, (b) => {
      const parts = b.parts.map((p) =>
        earlier.has(p.partIndex) && p.status === "pending"
          ? { ...p, status: "error" as const, error: text ?? earlier.get(p.partIndex) }
          : p,
      );
      const summary = summarizeParts(parts);
      return { ...b, parts, ...summary, error: text ?? summary.error };
    });
  try {
    if ((await ibtRetryBatch(sourceMd5, null)) === 0) restore();
  } catch (e) {
    const text = errorText(e);
    console.error(`[upload] 批次重试失败 ${sourceMd5}:`, text);
    restore(text);
  }
}

let retryingAll = false;

export async function retryAllFailed(): Promise<void> {
  if (retryingAll || getAccessToken() === "") return;
  retryingAll = true;
  try {
    for (const b of retryableBatches(uploadStore.state.batches))
      await retryFailedParts(b.sourceMd5);
  } finally {
    retryingAll = false;
  }
}

// --- what the service already holds ----------------------------------------------------------

// The picker remembers nothing across a restart, so every file is announced again. The user's
// own records on the API service tell which of those batches it already holds: their parts are
// done, not work. Read-only: nothing is created for a batch nobody asked to upload.
const OWN_PAGE_SIZE = 100;
const OWN_PAGES_MAX = 20;
let heldTimer: ReturnType<typeof setTimeout> | null = null;
let heldCheck: Promise<void> | null = null;
let heldAgain = false;

function applyHeld(record: CloudTelemetry): void {
  updateBatch(record.sourceMd5, (b) => {
    if (b.createState !== "idle" || b.status !== "pending") return b;
    const held = new Set(record.parts.filter((p) => p.isUpload === 1).map((p) => p.partIndex));
    return withSummary({
      ...b,
      parts: b.parts.map((p) =>
        held.has(p.partIndex) ? { ...p, status: "complete", error: undefined } : p,
      ),
      createState: "ready",
      telemetryId: record.telemetryId || b.telemetryId,
    });
  });
}

async function markHeldBatches(): Promise<void> {
  if (getAccessToken() === "") return;
  const waiting = new Set(
    uploadStore.state.batches
      .filter((b) => b.createState === "idle" && b.status === "pending")
      .map((b) => b.sourceMd5),
  );
  for (let page = 1; page <= OWN_PAGES_MAX && waiting.size > 0; page++) {
    const reply = await apiRequest<PageData>("/telemetry/ownPage", {
      query: { pageNum: page, pageSize: OWN_PAGE_SIZE },
    });
    if (!reply || reply.success !== true || !reply.data) {
      console.warn("[upload] 读取已上传记录失败:", reply?.code, reply?.message || reply?.errorMsg);
      return;
    }
    for (const raw of Array.isArray(reply.data.list) ? reply.data.list : []) {
      const record = normalizeTelemetry(raw);
      if (!waiting.delete(record.sourceMd5)) continue;
      applyHeld(record);
    }
    if (page >= Number(reply.data.pages)) return;
  }
}

// One check at a time; batches that arrive meanwhile are checked by one more run after it.
export function checkHeldBatches(): Promise<void> {
  if (heldCheck) {
    heldAgain = true;
    return heldCheck;
  }
  heldCheck = (async () => {
    try {
      do {
        heldAgain = false;
        await markHeldBatches();
      } while (heldAgain);
    } catch (e) {
      console.warn("[upload] 读取已上传记录失败:", e);
    } finally {
      heldCheck = null;
    }
  })();
  return heldCheck;
}

// After a burst of arrivals (a scan announces a folder file by file), once.
export function scheduleHeldCheck(delayMs = 500): void {
  if (heldTimer !== null) clearTimeout(heldTimer);
  heldTimer = setTimeout(() => {
    heldTimer = null;
    void checkHeldBatches();
  }, delayMs);
}

// --- the picker's events ---------------------------------------------------------------------

// Batches whose arrival is being handled, until their automatic start has ended.
const arriving = new Set<string>();

function mapProgressStatus(status: string): UploadStatus {
  if (status === "uploading") return "uploading";
  if (status === "success") return "complete";
  return "error";
}

function batchFromReady(event: Extract<IbtEvent, { type: "ready" }>, signedIn: boolean) {
  const meta = event.fileMeta;
  const batch: UploadBatch = {
    sourceMd5: event.sourceMd5,
    sourceFile: event.sourceFile,
    status: "pending",
    uploadedParts: 0,
    totalParts: event.parts.length,
    failedParts: 0,
    parts: event.parts.map((p) => ({
      partIndex: p.partIndex,
      status: "pending",
      lapNumber: p.sourceLap,
      lapTimeSecs: p.lapTimeSecs,
    })),
    driverName: meta?.driverName ?? "",
    carScreenName: meta?.carScreenName ?? "",
    trackName: meta?.trackName ?? "",
    autoUpload: event.autoUpload === true,
    createState: "idle",
    needsLogin: !signedIn,
    split: {
      sourceFile: event.sourceFile,
      sourceMd5: event.sourceMd5,
      splitAt: event.splitAt,
      sourceFrameCount: event.sourceFrameCount,
      tickRate: event.tickRate,
      fileMeta: event.fileMeta,
      parts: event.parts,
    },
  };
  return batch;
}

export async function handleIbtEvent(event: IbtEvent): Promise<void> {
  switch (event.type) {
    case "ready": {
      if (arriving.has(event.sourceMd5)) return;
      arriving.add(event.sourceMd5);
      const signedIn = getAccessToken() !== "";
      if (findBatch(event.sourceMd5)) {
        // The same content again (a copy under another name, or announced anew): one batch per
        // source MD5. What the hub took stays taken; the core has started its batch afresh, so
        // its failed parts are work again.
        updateBatch(event.sourceMd5, (b) =>
          withSummary({
            ...b,
            autoUpload: event.autoUpload === true,
            split: batchFromReady(event, signedIn).split,
            parts: b.parts.map((p) =>
              p.status === "error" ? { ...p, status: "pending", error: undefined } : p,
            ),
            error: undefined,
          }),
        );
      } else {
        addBatch(batchFromReady(event, signedIn));
      }
      if (!event.autoUpload || !signedIn || findBatch(event.sourceMd5)?.status !== "pending") {
        arriving.delete(event.sourceMd5);
        if (signedIn) scheduleHeldCheck();
        return;
      }
      try {
        await startBatchUpload(event.sourceMd5);
      } finally {
        arriving.delete(event.sourceMd5);
      }
      return;
    }
    case "progress": {
      console.info(
        `[upload] progress ${event.sourceMd5} part#${event.partIndex} -> ${event.status} ` +
          `(${event.uploaded}/${event.totalParts}, ${event.failed} failed)`,
      );
      const status = mapProgressStatus(event.status);
      updateBatch(event.sourceMd5, (b) =>
        withSummary({
          ...b,
          parts: b.parts.map((p) =>
            p.partIndex === event.partIndex
              ? {
                  ...p,
                  status,
                  bytesDone: event.partBytesDone,
                  bytesTotal: event.partBytesTotal,
                  error: event.error ?? undefined,
                }
              : p,
          ),
        }),
      );
      return;
    }
    case "complete":
      console.info(
        `[upload] complete ${event.sourceMd5} (${event.uploaded} ok, ${event.failed} failed)`,
      );
      updateBatch(event.sourceMd5, withSummary);
      return;
    case "removed":
      console.info(`[upload] removed ${event.sourceMd5} (${event.sourcePath})`);
      removeBatch(event.sourceMd5);
      return;
  }
}

// Browser tests read the batches' details (each part's failure text) through this handle. It
// exists only when the test harness set its flag before the page loaded; the program never sets it.
const testGlobal = globalThis as { __GL_TEST__?: boolean; __gridluneUploads?: unknown };
if (testGlobal.__GL_TEST__ === true) testGlobal.__gridluneUploads = { uploadStore };

export function resetUploadsForTests(): void {
  arriving.clear();
  creating.clear();
  if (heldTimer !== null) clearTimeout(heldTimer);
  heldTimer = null;
  heldCheck = null;
  heldAgain = false;
  uploadingAll = false;
  retryingAll = false;
  uploadStore.setState(() => ({ batches: [] }));
}
