// What the two indicators show, worked out from the statuses alone.

import type { IracingStatus, IrmStatus } from "../../records";

export type IracingLook = "connected" | "disconnected" | "unsupported";

export function iracingLook(status: IracingStatus): IracingLook {
  if (!status.supported) return "unsupported";
  return status.connected ? "connected" : "disconnected";
}

// The live-capture item shows only while it has something to tell.
export function irmVisible(status: IrmStatus | null): status is IrmStatus {
  if (!status || !status.enabled) return false;
  return (
    status.recording ||
    status.inFlight ||
    status.pending > 0 ||
    status.uploadedParts > 0 ||
    Boolean(status.lastError)
  );
}

const MIB = 1048576;

export function formatSpeed(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return "";
  if (bytesPerSecond < MIB) return `${Math.round(bytesPerSecond / 1024)} KB/s`;
  return `${(bytesPerSecond / MIB).toFixed(1)} MB/s`;
}
