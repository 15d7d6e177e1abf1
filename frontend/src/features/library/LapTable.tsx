// An expanded entry's laps, one row each, with the Analyze button that hands a lap to the
// analyzer; and the two dialogs on that road.

import { useSelector } from "@tanstack/react-store";
import { Check, Plus } from "lucide-react";
import { useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../ui/dialog";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../ui/tooltip";
import { formatLapTime } from "../../format";
import {
  addAnalyzerLap,
  analyzerSourceKind,
  analyzerStore,
  removeAnalyzerLap,
  replaceAnalyzerLaps,
  setAnalyzerOpen,
  type LapSource,
  type NewAnalyzerLap,
} from "../analyzer";
import { flyToAnalyzer } from "./flyToAnalyzer";
import {
  analyzeButtonState,
  analyzeTooltip,
  formatFlags,
  formatOneDecimal,
  lapRows,
  newAnalyzerLap,
  rowLapKey,
  type LapRow,
} from "./lapRows";
import type { TelemetryListItem } from "./listItems";

export interface SourceConflict {
  input: NewAnalyzerLap;
  from: LapSource;
  to: LapSource;
  count: number;
  lapText: string;
}

export function LapTable({ item }: { item: TelemetryListItem }) {
  const { t } = useTranslation();
  const laps = useSelector(analyzerStore, (s) => s.laps);
  const rows = useMemo(() => lapRows(item, t), [item, t]);
  const [notUploaded, setNotUploaded] = useState<string | null>(null);
  const [conflict, setConflict] = useState<SourceConflict | null>(null);
  const cloud = item.source === "server";

  const onAnalyze = (e: MouseEvent<HTMLButtonElement>, row: LapRow) => {
    e.stopPropagation();
    const state = analyzeButtonState(item, row, analyzerStore.state.laps);
    if (state.held) {
      removeAnalyzerLap(rowLapKey(item, row));
      return;
    }
    if (state.notUploaded) {
      setNotUploaded(row.displayText);
      return;
    }
    const input = newAnalyzerLap(item, row);
    const current = analyzerStore.state.laps;
    const answer = addAnalyzerLap(input);
    if (answer === "source") {
      setConflict({
        input,
        from: analyzerSourceKind(current) ?? input.source,
        to: input.source,
        count: current.length,
        lapText: row.displayText,
      });
    } else if (answer === "ok") {
      setAnalyzerOpen(true);
      flyToAnalyzer(e.currentTarget, row.lapNumber);
    }
  };

  const head = "px-2 py-1 font-medium";
  const num = "px-2 py-1 text-right tabular-nums";
  return (
    <div className="rounded-md border border-border bg-muted/40" data-testid="lap-table">
      <table className="w-full text-xs">
        <thead className="text-[10px] text-muted-foreground uppercase">
          <tr>
            <th className={cn(head, "text-left")}>{t("library.colLap")}</th>
            <th className={cn(head, "text-right")}>{t("library.colTime")}</th>
            {/* Speeds come from reading the file: a cloud record's laps carry none. */}
            {!cloud && <th className={cn(head, "text-right")}>{t("library.colMax")}</th>}
            {!cloud && <th className={cn(head, "text-right")}>{t("library.colAvg")}</th>}
            <th className={cn(head, "text-right")}>{t("library.colFuelS")}</th>
            <th className={cn(head, "text-right")}>{t("library.colFuelU")}</th>
            <th className={cn(head, "text-left")}>{t("library.colFlags")}</th>
            {cloud && <th className={cn(head, "text-center")}>{t("library.colUpload")}</th>}
            <th className={cn(head, "text-right")}>{t("library.colAnalyze")}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const state = analyzeButtonState(item, row, laps);
            return (
              <tr key={row.key} className="border-t border-border/60" data-testid="lap-row">
                <td className="px-2 py-1">{row.displayText}</td>
                <td className={num}>{formatLapTime(row.timeSecs)}</td>
                {!cloud && <td className={num}>{formatOneDecimal(row.maxSpeed)}</td>}
                {!cloud && <td className={num}>{formatOneDecimal(row.avgSpeed)}</td>}
                <td className={num}>{formatOneDecimal(row.fuelStart)}</td>
                <td className={num}>{formatOneDecimal(row.fuelConsumed)}</td>
                <td className="max-w-40 truncate px-2 py-1">{formatFlags(row.flags)}</td>
                {cloud && (
                  <td className="px-2 py-1 text-center">
                    <UploadPill isUpload={row.isUpload} />
                  </td>
                )}
                <td className="px-2 py-1 text-right">
                  <Tooltip>
                    <TooltipTrigger asChild>
                      <button
                        type="button"
                        data-analyze-lap=""
                        aria-label={analyzeTooltip(state, row, t)}
                        onClick={(e) => onAnalyze(e, row)}
                        className={cn(
                          "inline-flex h-6 items-center gap-1 rounded border px-2 text-[11px] [&_svg]:size-3",
                          state.held
                            ? "border-primary bg-primary text-primary-foreground"
                            : state.conflict
                              ? "border-amber-500 text-amber-600"
                              : "border-border text-muted-foreground hover:border-primary hover:text-primary",
                        )}
                      >
                        {state.held ? <Check /> : <Plus />}
                        {state.held ? t("library.added") : t("library.analyze")}
                      </button>
                    </TooltipTrigger>
                    <TooltipContent>{analyzeTooltip(state, row, t)}</TooltipContent>
                  </Tooltip>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <NotUploadedDialog lapText={notUploaded} onClose={() => setNotUploaded(null)} />
      <SourceConflictDialog
        conflict={conflict}
        onCancel={() => setConflict(null)}
        onConfirm={() => {
          if (conflict) replaceAnalyzerLaps(conflict.input);
          setConflict(null);
          setAnalyzerOpen(true);
        }}
      />
    </div>
  );
}

function UploadPill({ isUpload }: { isUpload: number | null }) {
  const { t } = useTranslation();
  if (isUpload === null) return <>—</>;
  const uploaded = isUpload === 1;
  return (
    <span
      className={cn(
        "rounded-full px-2 py-0.5 text-[10px]",
        uploaded ? "bg-green-500/15 text-green-600" : "bg-amber-500/15 text-amber-600",
      )}
    >
      {uploaded ? t("library.lapUploaded") : t("library.lapNotUploaded")}
    </span>
  );
}

export function NotUploadedDialog({
  lapText,
  onClose,
}: {
  lapText: string | null;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog open={lapText !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-sm">
        <DialogHeader>
          <DialogTitle className="text-destructive">{t("library.lapNotUploaded")}</DialogTitle>
          <DialogDescription>
            {t("library.lapNotUploadedHint", { lap: lapText ?? "" })}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button onClick={onClose}>{t("common.confirm")}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SourceConflictDialog({
  conflict,
  onCancel,
  onConfirm,
}: {
  conflict: SourceConflict | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTranslation();
  const kindText = (k: LapSource) =>
    k === "local" ? t("library.sourceLocal") : t("library.sourceCloud");
  return (
    <Dialog open={conflict !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>{t("library.sourceConflictTitle")}</DialogTitle>
          <DialogDescription>
            {conflict &&
              t("library.sourceConflictBody", {
                count: conflict.count,
                from: kindText(conflict.from),
                to: kindText(conflict.to),
                lap: conflict.lapText,
              })}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button onClick={onConfirm}>{t("library.sourceConflictConfirm")}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
