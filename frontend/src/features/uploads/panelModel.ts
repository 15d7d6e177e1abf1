// What the uploads panel shows of the batches: labels, sizes, percentages, kept apart from the
// components so each rule stands on its own.

import { formatLapTime, lapLabel, NO_VALUE, type Translate } from "../../format";
import type { ScanSummary } from "../../records";
import type { BatchCounts, UploadBatch, UploadPartState } from "./uploadStore";

// The status bar entry's label.
export function entryLabel(t: Translate, counts: BatchCounts): string {
  if (counts.total === 0) return t("statusBar.uploads");
  if (counts.uploading > 0) return t("statusBar.uploading", { count: counts.uploading });
  return t("statusBar.uploaded", { done: counts.complete, total: counts.total });
}

// Tinted while anything is left to do or went wrong.
export function entryBusy(counts: BatchCounts): boolean {
  return counts.pending + counts.uploading + counts.error > 0;
}

export function scanResultLine(t: Translate, summary: ScanSummary): string {
  if (summary.found > 0) return t("upload.scanFound", { found: summary.found });
  if (summary.totalFiles === 0)
    return t("upload.scanNoFiles", { dirs: summary.directories.join(", ") });
  return t("upload.scanNoNew", {
    total: summary.totalFiles,
    processed: summary.alreadyProcessed,
  });
}

export function percentOf(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

export function batchPercent(batch: UploadBatch): number {
  return percentOf(batch.uploadedParts, batch.totalParts);
}

// The last segment of a path split at either slash; the whole text when that segment is empty.
export function fileNameOf(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}

export function batchTitle(t: Translate, batch: UploadBatch): string {
  const joined = [batch.driverName, batch.carScreenName].filter((s) => s !== "").join(" - ");
  if (joined !== "") return joined;
  const name = fileNameOf(batch.sourceFile);
  return name !== "" ? name : t("common.unknown");
}

export function batchSubtitle(batch: UploadBatch): string {
  return batch.trackName ? `@${batch.trackName}` : fileNameOf(batch.sourceFile);
}

export function pillText(t: Translate, batch: Pick<UploadBatch, "status" | "autoUpload">): string {
  switch (batch.status) {
    case "pending":
      return batch.autoUpload ? t("upload.waiting") : t("upload.pendingManual");
    case "uploading":
      return t("upload.uploading");
    case "complete":
      return t("upload.complete");
    case "error":
      return t("upload.error");
  }
}

export function partLabel(t: Translate, part: UploadPartState): string {
  return Number.isFinite(part.lapNumber)
    ? lapLabel(t, part.lapNumber)
    : t("upload.lap", { count: part.partIndex });
}

export function partLapTime(part: UploadPartState): string {
  return Number.isFinite(part.lapTimeSecs) ? formatLapTime(part.lapTimeSecs) : NO_VALUE;
}

const MIB = 1_048_576;

export function sizeText(done: number, total: number): string {
  return `${(done / MIB).toFixed(1)} / ${(total / MIB).toFixed(1)} MB`;
}

export function partStatusText(t: Translate, part: UploadPartState, autoUpload: boolean): string {
  switch (part.status) {
    case "uploading":
      if (part.bytesTotal !== undefined && part.bytesTotal > 0)
        return sizeText(part.bytesDone ?? 0, part.bytesTotal);
      return t("upload.uploadingEllipsis");
    case "pending":
      return autoUpload ? t("upload.waiting") : t("upload.pendingManual");
    case "complete":
      return t("upload.complete");
    case "error":
      return t("upload.failed");
  }
}

// The ring's percent: the part's own while its size is known, else the batch's.
export function partPercent(part: UploadPartState, batch: UploadBatch): number {
  if (part.bytesTotal !== undefined && part.bytesTotal > 0)
    return percentOf(part.bytesDone ?? 0, part.bytesTotal);
  return batchPercent(batch);
}

export const RING_RADIUS = 8;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

export function clampPercent(p: number): number {
  return Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0;
}

export function ringDashOffset(p: number): number {
  return RING_CIRCUMFERENCE * (1 - clampPercent(p) / 100);
}
