// What a local entry shows of the upload batch cut from a file of the same name: the batch's
// status, in the same words as the uploads panel; and the cars' names as the recordings give
// them, for entries whose file record holds only the car's folder name.

export type UploadPillStatus = "pending" | "uploading" | "complete" | "error";

export interface BatchStatus {
  sourceFile: string;
  status: string;
  autoUpload?: boolean;
  split?: { fileMeta?: { carPath?: string; carScreenName?: string } };
}

export interface UploadPill {
  status: UploadPillStatus;
  autoUpload: boolean;
}

// The text after the last slash or backslash.
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// File name to pill; the first batch of a name wins. Statuses other than the three known ones
// show as an error.
export function pillsByFileName(batches: readonly BatchStatus[]): Map<string, UploadPill> {
  const out = new Map<string, UploadPill>();
  for (const b of batches) {
    const name = fileNameOf(b.sourceFile);
    if (out.has(name)) continue;
    const s = b.status;
    out.set(name, {
      status: s === "pending" || s === "uploading" || s === "complete" ? s : "error",
      autoUpload: b.autoUpload === true,
    });
  }
  return out;
}

// The car's folder name (the last backslash-separated piece of its path, as a file record
// names the car) to the name the recording gives it.
export function carNamesByPath(batches: readonly BatchStatus[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const b of batches) {
    const meta = b.split?.fileMeta;
    if (!meta?.carPath || !meta.carScreenName) continue;
    const piece = meta.carPath.slice(meta.carPath.lastIndexOf("\\") + 1);
    if (piece !== "" && !out.has(piece)) out.set(piece, meta.carScreenName);
  }
  return out;
}

// Where the batches are read from.
export { uploadStore as uploadBatchesStore } from "../uploads";
