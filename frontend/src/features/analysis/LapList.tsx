// The analysis page's laps, fastest first, with visibility switches, the gap to the best
// visible lap and the primary lap's mark.

import { Target } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { formatLapTime, lapLabel, NO_VALUE } from "../../format";
import type { AnalyzerLap } from "../analyzer";
import { lapListRows, shortFileName } from "./pageModel";
import { formatDelta } from "./sectors";

const KIND_TEXT = {
  outLap: "analysis.outLap",
  inLap: "analysis.inLap",
  incomplete: "analysis.incompleteLap",
} as const;

export function LapList({
  laps,
  selectedKeys,
  onToggle,
  labels,
  incomplete,
  referenceKey,
  onChooseReference,
}: {
  laps: AnalyzerLap[];
  selectedKeys: ReadonlySet<string>;
  onToggle: (key: string) => void;
  // Labels that tell laps of one number apart (by driver or file); absent: "Lap {{count}}".
  labels?: ReadonlyMap<string, string>;
  incomplete?: ReadonlySet<string>;
  referenceKey?: string | null;
  onChooseReference?: (key: string) => void;
}) {
  const { t } = useTranslation();
  const rows = lapListRows(laps, selectedKeys, { incomplete, referenceKey });
  // Where the driver does not tell two laps of one number apart, the file does.
  const fileShown = (key: string, lap: AnalyzerLap) => {
    const label = labels?.get(key);
    const base = lapLabel(t, lap.lapNumber);
    return label !== undefined && label !== base && label !== `${base} · ${lap.driver || "—"}`;
  };
  return (
    <div
      className="glass-panel shrink-0 rounded-lg border border-border p-2"
      data-testid="lap-list"
    >
      <ul className="flex max-h-40 flex-col gap-0.5 overflow-y-auto">
        {rows.map((r) => (
          <li
            key={r.key}
            title={r.primary ? t("library.primaryLap") : undefined}
            data-lap-key={r.key}
            data-primary={r.primary || undefined}
            className={cn(
              "flex items-center gap-2 rounded-md px-1.5 py-1 text-[13px] hover:bg-muted",
              !r.visible && "opacity-50",
            )}
          >
            <button
              type="button"
              aria-pressed={r.visible}
              title={r.visible ? t("analysis.hideLap") : t("analysis.showLap")}
              aria-label={r.visible ? t("analysis.hideLap") : t("analysis.showLap")}
              onClick={() => onToggle(r.key)}
              className="flex size-5 shrink-0 items-center justify-center rounded-full hover:bg-muted-foreground/10"
            >
              {r.visible ? (
                <span className="size-3 rounded-full" style={{ background: r.lap.color }} />
              ) : (
                <span className="size-3 rounded-full border border-muted-foreground/70" />
              )}
            </button>
            <span
              className={cn("w-14 shrink-0", r.primary ? "text-primary" : "text-muted-foreground")}
            >
              {lapLabel(t, r.lap.lapNumber)}
            </span>
            {/* The file, where it tells this lap apart, comes first: a narrow list cuts the end. */}
            <span
              className="min-w-0 flex-1 truncate"
              title={[
                fileShown(r.key, r.lap) ? shortFileName(r.lap) : "",
                r.lap.driver || "—",
                r.lap.car,
              ]
                .filter(Boolean)
                .join(" · ")}
            >
              {fileShown(r.key, r.lap) && <span data-lap-file>{shortFileName(r.lap)} · </span>}
              <span className="font-medium">{r.lap.driver || "—"}</span>
              {r.lap.car && <span className="text-muted-foreground"> · {r.lap.car}</span>}
            </span>
            {r.kind && (
              <span
                className="shrink-0 rounded border border-border px-1 text-[11px] text-muted-foreground"
                data-lap-kind={r.kind}
              >
                {t(KIND_TEXT[r.kind])}
              </span>
            )}
            <span className={cn("font-semibold tabular-nums", r.best && "text-purple-500")}>
              {formatLapTime(r.lap.durationSeconds)}
            </span>
            <span
              className={cn(
                "w-16 shrink-0 text-right font-semibold tabular-nums",
                r.gap !== null
                  ? r.gap > 0
                    ? "text-red-500"
                    : "text-emerald-500"
                  : r.visible
                    ? "text-muted-foreground"
                    : "text-red-500",
              )}
            >
              {r.gap !== null ? formatDelta(r.gap) : NO_VALUE}
            </span>
            {onChooseReference && (
              <button
                type="button"
                aria-pressed={r.reference}
                title={r.reference ? t("analysis.referenceLap") : t("analysis.useAsReference")}
                aria-label={r.reference ? t("analysis.referenceLap") : t("analysis.useAsReference")}
                onClick={() => onChooseReference(r.key)}
                data-testid="reference-lap"
                className={cn(
                  "flex size-5 shrink-0 items-center justify-center rounded hover:bg-muted-foreground/10",
                  r.reference ? "text-primary" : "text-muted-foreground/50",
                )}
              >
                <Target className="size-3.5" />
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
