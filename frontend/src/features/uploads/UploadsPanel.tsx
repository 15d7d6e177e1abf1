// The uploads entry of the status bar and its drop-down: the batches as cards with their laps, the
// scan of the telemetry folders, and the Upload and Retry actions of single laps. Self-contained:
// any bar can host it; `setUploadsPanelOpen` opens it from elsewhere.

import { Store, useSelector } from "@tanstack/react-store";
import {
  ChevronDown,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  Clock,
  CloudUpload,
  LogIn,
  RefreshCw,
  RotateCcw,
  Upload,
} from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { ibtScan } from "../../commands";
import type { ScanSummary } from "../../records";
import { openLoginPanel, sessionStore } from "../../services/session";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { HoverCard, HoverCardContent, HoverCardTrigger } from "../../ui/hover-card";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../ui/tooltip";
import { ErrorNotice, explainError } from "../errors";
import {
  batchPercent,
  batchSubtitle,
  batchTitle,
  clampPercent,
  entryBusy,
  entryLabel,
  fileNameOf,
  partLabel,
  partLapTime,
  partPercent,
  partStatusText,
  pillText,
  RING_CIRCUMFERENCE,
  RING_RADIUS,
  ringDashOffset,
  scanResultLine,
} from "./panelModel";
import {
  countBatches,
  retryableBatches,
  retryAllFailed,
  retryBatchPart,
  retryFailedParts,
  startableBatches,
  startBatchUpload,
  uploadAllBatches,
  uploadBatchPart,
  uploadStore,
  type UploadBatch,
  type UploadPartState,
  type UploadStatus,
} from "./uploadStore";

export const uploadsPanelStore = new Store({ open: false });

export function setUploadsPanelOpen(open: boolean): void {
  uploadsPanelStore.setState(() => ({ open }));
}

function useSignedIn(): boolean {
  return useSelector(sessionStore, (s) => s.ready && s.session !== null);
}

const PILL_CLASS: Record<UploadStatus, string> = {
  pending: "bg-muted text-muted-foreground",
  uploading: "bg-blue-500/15 text-blue-600 dark:text-blue-400",
  complete: "bg-emerald-500/15 text-emerald-600 dark:text-emerald-400",
  error: "bg-red-500/15 text-red-600 dark:text-red-400",
};

export function ProgressRing({ percent, spinning }: { percent: number; spinning: boolean }) {
  const p = clampPercent(percent);
  return (
    // The percent beside the ring, in text as large as the row's: inside a 24 px ring it could
    // only be 6 px high.
    <span className="inline-flex items-center gap-1" data-testid="ring">
      <svg
        width="24"
        height="24"
        viewBox="0 0 24 24"
        className={cn("-rotate-90", spinning && "animate-[spin_1.8s_linear_infinite]")}
      >
        <circle
          cx="12"
          cy="12"
          r={RING_RADIUS}
          fill="none"
          strokeWidth="2.5"
          className="stroke-border/50"
        />
        <circle
          cx="12"
          cy="12"
          r={RING_RADIUS}
          fill="none"
          strokeWidth="2.5"
          strokeLinecap="round"
          className="stroke-blue-500"
          strokeDasharray={RING_CIRCUMFERENCE}
          strokeDashoffset={ringDashOffset(p)}
        />
      </svg>
      <span
        className="min-w-[3ch] text-right text-[11px] font-medium text-blue-600 tabular-nums dark:text-blue-400"
        data-testid="ring-percent"
      >
        {Math.round(p)}%
      </span>
    </span>
  );
}

function IconAction({
  label,
  tooltip,
  disabled,
  onClick,
  children,
}: {
  label: string;
  tooltip: string;
  disabled: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        {/* A disabled button takes no pointer events; the wrapper keeps its tooltip. */}
        <span className="inline-flex">
          <Button
            variant="ghost"
            size="icon"
            className="size-6 [&_svg]:size-3.5"
            aria-label={label}
            disabled={disabled}
            onClick={onClick}
          >
            {children}
          </Button>
        </span>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  );
}

function PartAction({ batch, part }: { batch: UploadBatch; part: UploadPartState }) {
  const { t } = useTranslation();
  const signedIn = useSignedIn();
  switch (part.status) {
    case "uploading":
      return <ProgressRing percent={partPercent(part, batch)} spinning />;
    case "complete":
      return <CircleCheck className="size-4 text-emerald-500" aria-label={t("upload.complete")} />;
    case "error":
      return (
        <span className="flex items-center gap-0.5">
          <Tooltip>
            <TooltipTrigger asChild>
              <CircleAlert className="size-4 text-red-500" data-testid="part-error-icon" />
            </TooltipTrigger>
            <TooltipContent className="max-w-64 break-words">
              {part.error
                ? explainError(part.error, t("upload.failed")).summary
                : t("upload.failed")}
            </TooltipContent>
          </Tooltip>
          <IconAction
            label={t("upload.retry")}
            tooltip={signedIn ? t("upload.retry") : t("upload.signInToUpload")}
            disabled={!signedIn}
            onClick={() => void retryBatchPart(batch.sourceMd5, part.partIndex)}
          >
            <RotateCcw />
          </IconAction>
        </span>
      );
    case "pending":
      if (batch.autoUpload) return <Clock className="size-4 text-muted-foreground" />;
      return (
        <IconAction
          label={t("upload.upload")}
          tooltip={signedIn ? t("upload.upload") : t("upload.signInToUpload")}
          disabled={!signedIn}
          onClick={() => void uploadBatchPart(batch.sourceMd5, part.partIndex)}
        >
          <Upload />
        </IconAction>
      );
  }
}

function PartRow({ batch, part }: { batch: UploadBatch; part: UploadPartState }) {
  const { t } = useTranslation();
  return (
    <li
      className="grid grid-cols-[3.5rem_4rem_1fr_auto] items-center gap-2 py-1 text-xs"
      data-testid="upload-part"
      data-status={part.status}
    >
      <span className="font-medium">{partLabel(t, part)}</span>
      <span className="text-muted-foreground tabular-nums">{partLapTime(part)}</span>
      <span className="truncate text-muted-foreground tabular-nums" data-testid="part-status">
        {partStatusText(t, part, batch.autoUpload)}
      </span>
      <span className="flex justify-end">
        <PartAction batch={batch} part={part} />
      </span>
    </li>
  );
}

export function PartList({ batch }: { batch: UploadBatch }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1" data-testid="upload-parts">
      <div className="flex items-center justify-between text-xs font-semibold">
        <span>{t("upload.laps")}</span>
        <span className="font-normal text-muted-foreground tabular-nums">
          {t("upload.parts", { done: batch.uploadedParts, total: batch.totalParts })}
        </span>
      </div>
      {batch.parts.length === 0 ? (
        <p className="py-2 text-center text-xs text-muted-foreground">{t("upload.noLapData")}</p>
      ) : (
        <ul className="max-h-72 divide-y divide-border overflow-y-auto">
          {batch.parts.map((p) => (
            <PartRow key={p.partIndex} batch={batch} part={p} />
          ))}
        </ul>
      )}
    </div>
  );
}

// The batch's own action on its card: Upload for a batch that waits for the driver, Retry (every
// failed part) for one that failed.
function BatchAction({ batch }: { batch: UploadBatch }) {
  const { t } = useTranslation();
  const signedIn = useSignedIn();
  if (batch.status === "error")
    return (
      <IconAction
        label={t("upload.retry")}
        tooltip={signedIn ? t("upload.retry") : t("upload.signInToUpload")}
        disabled={!signedIn}
        onClick={() => void retryFailedParts(batch.sourceMd5)}
      >
        <RotateCcw />
      </IconAction>
    );
  if (batch.status === "pending" && !batch.autoUpload)
    return (
      <IconAction
        label={t("upload.upload")}
        tooltip={signedIn ? t("upload.upload") : t("upload.signInToUpload")}
        disabled={!signedIn}
        onClick={() => void startBatchUpload(batch.sourceMd5)}
      >
        <Upload />
      </IconAction>
    );
  return null;
}

export function BatchCard({ batch }: { batch: UploadBatch }) {
  const { t } = useTranslation();
  const name = fileNameOf(batch.sourceFile);
  return (
    <li
      data-testid="upload-batch"
      data-status={batch.status}
      className="[contain-intrinsic-size:auto_4.5rem] [content-visibility:auto]"
    >
      <HoverCard openDelay={150} closeDelay={100}>
        <HoverCardTrigger asChild>
          <div className="flex items-start gap-3 rounded-md border border-border px-3 py-2 hover:bg-accent/50">
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium" title={batchTitle(t, batch)}>
                {batchTitle(t, batch)}
              </p>
              <p className="truncate text-xs text-muted-foreground">{batchSubtitle(batch)}</p>
              <p className="truncate text-[11px] text-muted-foreground/80" title={name}>
                {name}
              </p>
            </div>
            <div className="flex shrink-0 flex-col items-end gap-1">
              <span className="flex items-center gap-1 text-xs text-muted-foreground tabular-nums">
                <BatchAction batch={batch} />
                {t("upload.parts", { done: batch.uploadedParts, total: batch.totalParts })}
              </span>
              <span
                className={cn(
                  "rounded-full px-2 py-0.5 text-[11px] font-medium",
                  PILL_CLASS[batch.status],
                )}
                data-testid="batch-pill"
              >
                {pillText(t, batch)}
              </span>
            </div>
          </div>
        </HoverCardTrigger>
        <HoverCardContent side="right" align="start" className="w-80 p-3!">
          <PartList batch={batch} />
        </HoverCardContent>
      </HoverCard>
      {batch.error && (
        <ErrorNotice
          error={explainError(batch.error, t("upload.uploadFailed"))}
          className="mt-1 px-1 text-xs break-words"
          testId="batch-error"
        />
      )}
      <span className="sr-only">{batchPercent(batch)}%</span>
    </li>
  );
}

export function UploadsPanel() {
  const { t } = useTranslation();
  const open = useSelector(uploadsPanelStore, (s) => s.open);
  const batches = useSelector(uploadStore, (s) => s.batches);
  const signedIn = useSignedIn();
  const [scanning, setScanning] = useState(false);
  const [scanResult, setScanResult] = useState<ScanSummary | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const counts = countBatches(batches);
  // Work first; batches whose laps are all on the service fold into one line.
  const { work, done } = useMemo(() => {
    const w: UploadBatch[] = [];
    const d: UploadBatch[] = [];
    for (const b of batches) (b.status === "complete" ? d : w).push(b);
    return { work: w, done: d };
  }, [batches]);
  const startable = useMemo(() => startableBatches(batches).length, [batches]);
  const retryable = useMemo(() => retryableBatches(batches).length, [batches]);
  const [showDone, setShowDone] = useState(false);

  const scanNow = async () => {
    setScanning(true);
    setScanError(null);
    try {
      const summary = await ibtScan();
      setScanResult(summary);
      console.info(
        `[IbtPicker] 手动扫描完成：${summary.directories.join(", ")} → .ibt ${summary.totalFiles} 个` +
          `（就绪 ${summary.readyFiles} / 已处理 ${summary.alreadyProcessed}），新发现 ${summary.found} 个`,
      );
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      setScanResult(null);
      setScanError(text);
      console.error("[IbtPicker] 手动扫描失败:", text);
    } finally {
      setScanning(false);
    }
  };

  return (
    <Popover open={open} onOpenChange={setUploadsPanelOpen}>
      <Tooltip>
        <TooltipTrigger asChild>
          <PopoverTrigger asChild>
            <button
              type="button"
              className={cn(
                "flex h-6 items-center gap-1 rounded px-2 text-xs font-medium hover:bg-accent",
                entryBusy(counts) ? "text-primary" : "text-muted-foreground",
                open && "sb-entry-active",
              )}
              data-testid="uploads-entry"
            >
              <CloudUpload className="size-3.5" />
              {entryLabel(t, counts)}
            </button>
          </PopoverTrigger>
        </TooltipTrigger>
        <TooltipContent>{t("upload.activity")}</TooltipContent>
      </Tooltip>
      <PopoverContent
        align="end"
        className="flex max-h-[70vh] w-[26rem] flex-col gap-3 p-3"
        data-testid="uploads-panel"
      >
        <div className="flex items-baseline justify-between gap-2">
          <h2 className="text-sm font-semibold">{t("upload.activity")}</h2>
          {counts.total > 0 && (
            <span className="text-[11px] text-muted-foreground" data-testid="uploads-summary">
              {t("upload.summary", { ...counts })}
            </span>
          )}
        </div>
        {!signedIn && (
          <div className="flex items-center justify-between gap-2 rounded-md bg-muted px-3 py-2 text-xs">
            <span>{t("upload.signInToUpload")}</span>
            <Button variant="outline" size="sm" className="h-7" onClick={openLoginPanel}>
              <LogIn />
              {t("auth.signIn")}
            </Button>
          </div>
        )}
        {(startable > 0 || retryable > 0) && (
          <div className="flex flex-wrap gap-2" data-testid="uploads-actions">
            {startable > 0 && (
              <Button
                size="sm"
                className="h-7"
                disabled={!signedIn}
                onClick={() => void uploadAllBatches()}
                data-testid="upload-all"
              >
                <Upload />
                {t("upload.uploadAll", { count: startable })}
              </Button>
            )}
            {retryable > 0 && (
              <Button
                variant="outline"
                size="sm"
                className="h-7"
                disabled={!signedIn}
                onClick={() => void retryAllFailed()}
                data-testid="retry-failed"
              >
                <RotateCcw />
                {t("upload.retryFailed", { count: retryable })}
              </Button>
            )}
          </div>
        )}
        {batches.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">{t("upload.noBatches")}</p>
        ) : (
          <ul
            className="flex max-h-[calc(70vh-12rem)] flex-col gap-2 overflow-y-auto"
            data-testid="upload-batches"
          >
            {work.map((b) => (
              <BatchCard key={b.sourceMd5} batch={b} />
            ))}
            {done.length > 0 && (
              <li>
                <button
                  type="button"
                  aria-expanded={showDone}
                  onClick={() => setShowDone((v) => !v)}
                  className="flex w-full items-center gap-1 rounded-md px-1 py-1 text-xs text-muted-foreground hover:bg-accent"
                  data-testid="done-batches"
                >
                  {showDone ? (
                    <ChevronDown className="size-3.5" />
                  ) : (
                    <ChevronRight className="size-3.5" />
                  )}
                  <CircleCheck className="size-3.5 text-emerald-500" />
                  {t("upload.doneBatches", { count: done.length })}
                </button>
              </li>
            )}
            {showDone && done.map((b) => <BatchCard key={b.sourceMd5} batch={b} />)}
          </ul>
        )}
        <div className="flex flex-col gap-1.5 border-t border-border pt-3">
          <Button
            variant="outline"
            className="w-full"
            disabled={scanning}
            onClick={() => void scanNow()}
          >
            <RefreshCw className={cn(scanning && "animate-spin")} />
            {scanning ? t("upload.scanning") : t("upload.scanNow")}
          </Button>
          <p className="text-[11px] text-muted-foreground">{t("upload.sizeLimitHint")}</p>
          {scanError !== null ? (
            <ScanError text={scanError} />
          ) : (
            scanResult && (
              <p
                className="truncate text-[11px] text-muted-foreground"
                title={t("upload.scanDirs", { dirs: scanResult.directories.join("\n") })}
                data-testid="scan-line"
              >
                {scanResultLine(t, scanResult)}
              </p>
            )
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}

function ScanError({ text }: { text: string }) {
  const { t } = useTranslation();
  const why = explainError(text, t("library.scanFailedHint"));
  return (
    <ErrorNotice
      error={{ ...why, summary: t("upload.scanFailed", { msg: why.summary }) }}
      className="text-[11px] break-words"
      testId="scan-line"
    />
  );
}
