// The upload state a local entry shows: the status of the upload batch cut from a file of the
// same name. Reads only each batch's source file and status.

export type UploadPillStatus = "pending" | "uploading" | "complete" | "error";

export interface BatchStatus {
  sourceFile: string;
  status: string;
}

// The text after the last slash or backslash.
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// File name to pill; the first batch of a name wins. Statuses other than the three known ones
// show as an error.
export function pillsByFileName(batches: readonly BatchStatus[]): Map<string, UploadPillStatus> {
  const out = new Map<string, UploadPillStatus>();
  for (const b of batches) {
    const name = fileNameOf(b.sourceFile);
    if (out.has(name)) continue;
    const s = b.status;
    out.set(name, s === "pending" || s === "uploading" || s === "complete" ? s : "error");
  }
  return out;
}

// Where the batches are read from.
export { uploadStore as uploadBatchesStore } from "../uploads/uploadStore";
