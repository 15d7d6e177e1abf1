// The live race capture and its upload queue: recording, segments sent and waiting, the upload
// speed and the last upload error. Polled once a second while mounted.

import { CloudUpload, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getIrmStatus } from "../../commands";
import type { IrmStatus } from "../../records";
import { cn } from "../../ui/cn";
import { formatSpeed, irmVisible } from "./indicatorModel";

export const IRM_POLL_MS = 1000;

// Calls `onStatus` with every answer, at once and then every second, until the returned stop.
// Failed polls are ignored; answers after the stop are dropped.
export function pollIrmStatus(
  onStatus: (status: IrmStatus) => void,
  read: () => Promise<IrmStatus> = getIrmStatus,
): () => void {
  let stopped = false;
  const tick = () => {
    read().then(
      (s) => {
        if (!stopped) onStatus(s);
      },
      () => undefined,
    );
  };
  tick();
  const timer = setInterval(tick, IRM_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function IrmIndicator() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<IrmStatus | null>(null);
  useEffect(() => pollIrmStatus(setStatus), []);
  if (!irmVisible(status)) return null;
  const speed = formatSpeed(status.speedBps);
  return (
    <div
      role="status"
      data-testid="irm-indicator"
      className="flex h-7 shrink-0 items-center gap-2 px-1.5 text-xs whitespace-nowrap text-muted-foreground"
    >
      {status.recording && (
        <span className="flex items-center gap-1.5" data-testid="irm-recording">
          <span className="size-2 animate-pulse rounded-full bg-red-500 shadow-[0_0_6px_rgb(239_68_68/0.6)]" />
          {t("irm.recording")}
        </span>
      )}
      <span
        data-testid="irm-counters"
        className={cn("flex items-center gap-1", status.retrying > 0 && "text-amber-500")}
      >
        <CloudUpload className="size-3.5" />
        <span>{t("irm.uploadedParts", { n: status.uploadedParts })}</span>
        <span className="opacity-50">/</span>
        <span>{t("irm.pendingParts", { n: status.pending })}</span>
      </span>
      {speed && <span data-testid="irm-speed">{speed}</span>}
      {status.lastError && (
        <span
          data-testid="irm-upload-error"
          title={status.lastError}
          className="flex items-center gap-1 text-red-500"
        >
          <TriangleAlert className="size-3.5" />
          {t("irm.uploadFailed")}
        </span>
      )}
    </div>
  );
}
