// The analyzer's entry in the status bar and its pop-over: the laps to compare, their colours,
// order and warnings, and Start Analyze.

import {
  closestCenter,
  DndContext,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useNavigate, useRouterState } from "@tanstack/react-router";
import { useSelector } from "@tanstack/react-store";
import {
  CircleCheck,
  Cloud,
  Flag,
  Gauge,
  HardDrive,
  Info,
  LoaderCircle,
  Play,
  Repeat,
  TriangleAlert,
  X,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { HoverCard, HoverCardContent, HoverCardTrigger } from "../../ui/hover-card";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { formatLapTime } from "../../format";
import { trackCatalogStore } from "../tracks";
import {
  ANALYZER_PALETTE,
  analyzerStore,
  moveAnalyzerLap,
  removeAnalyzerLap,
  setAnalyzerOpen,
  setLapColor,
  trayFlags,
  type AnalyzerLap,
} from "./analyzerStore";
import { batched } from "../../commands";
import { downloadCloudLap } from "./download";
import { prepareStore, startAnalyze } from "./prepare";

// The element the lap tables' fly-to animation aims at.
export let analyzerFlyTarget: HTMLElement | null = null;

export interface AnalyzerTrayProps {
  onAnalysisPage: boolean;
  navigate: (to: string) => void;
}

function Badge({
  tone,
  icon,
  label,
  card,
}: {
  tone: "neutral" | "destructive" | "amber";
  icon: ReactNode;
  label: ReactNode;
  card?: ReactNode;
}) {
  const badge = (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 text-xs font-medium",
        tone === "neutral" && "border-border bg-muted/50",
        tone === "destructive" && "border-destructive bg-destructive text-white",
        tone === "amber" && "border-amber-500/40 bg-amber-500/10 text-amber-600",
      )}
    >
      {icon}
      {label}
    </span>
  );
  if (!card) return badge;
  return (
    <HoverCard openDelay={150} closeDelay={100}>
      <HoverCardTrigger asChild>{badge}</HoverCardTrigger>
      <HoverCardContent className="w-72 text-xs">{card}</HoverCardContent>
    </HoverCard>
  );
}

const ok = <CircleCheck className="size-3.5 text-emerald-500" />;

function Warnings({ laps }: { laps: AnalyzerLap[] }) {
  const { t } = useTranslation();
  const flags = trayFlags(laps);
  const first = laps[0];
  const trackEntry = useSelector(trackCatalogStore, (s) =>
    first && first.trackId > 0 ? s.byTrackId[first.trackId] : undefined,
  );
  let track: ReactNode;
  const flagIcon = <Flag className="size-3.5" />;
  if (!flags.sameTrack)
    track = (
      <Badge
        tone="destructive"
        icon={flagIcon}
        label={
          <>
            {t("library.trackBadge")} <Info className="size-3.5" />
          </>
        }
        card={
          <div className="flex flex-col gap-1">
            <p className="font-semibold">{t("library.differentTracksTitle")}</p>
            <ul>
              {laps.map((l) => (
                <li key={l.key}>
                  {l.driver || "—"} · {l.trackName || "—"}
                </li>
              ))}
            </ul>
            <p className="text-destructive">{t("library.differentTracks")}</p>
          </div>
        }
      />
    );
  else if (!first || first.trackId <= 0)
    track = (
      <Badge
        tone="neutral"
        icon={flagIcon}
        label={
          <>
            {t("library.trackBadge")} {ok}
          </>
        }
      />
    );
  else if (trackEntry?.status === "error")
    track = (
      <Badge
        tone="neutral"
        icon={flagIcon}
        label={
          <>
            {t("library.trackBadge")} <Info className="size-3.5 text-muted-foreground" />
          </>
        }
        card={
          <div className="flex flex-col gap-1">
            <p className="font-semibold">{t("library.trackAssetsFailedTitle")}</p>
            <p>{t("library.trackAssetsFailed")}</p>
          </div>
        }
      />
    );
  else if (trackEntry?.status === "ready")
    track = (
      <Badge
        tone="neutral"
        icon={flagIcon}
        label={
          <>
            {t("library.trackBadge")} {ok}
          </>
        }
      />
    );
  else
    track = (
      <Badge
        tone="neutral"
        icon={flagIcon}
        label={
          <>
            {t("library.trackBadge")} <LoaderCircle className="size-3.5 animate-spin" />
          </>
        }
      />
    );
  const repeat = <Repeat className="size-3.5" />;
  const lapsBadge = flags.tooMany ? (
    <Badge
      tone="amber"
      icon={repeat}
      label={
        <>
          {t("library.lapsBadge")} <TriangleAlert className="size-3.5" />
        </>
      }
      card={
        <div className="flex flex-col gap-1">
          <p className="font-semibold">{t("library.lapsBadgeTitle")}</p>
          <p>{t("library.lapsBadgeWarning")}</p>
        </div>
      }
    />
  ) : (
    <Badge
      tone="neutral"
      icon={repeat}
      label={
        <>
          {t("library.lapsBadge")} {ok}
        </>
      }
    />
  );
  const source = !flags.sameSource ? (
    <Badge
      tone="destructive"
      icon={<Cloud className="size-3.5" />}
      label={
        <>
          {t("library.sourceBadge")} <TriangleAlert className="size-3.5" />
        </>
      }
      card={
        <div className="flex flex-col gap-1">
          <p className="font-semibold">{t("library.mixedSourcesTitle")}</p>
          <p>{t("library.mixedSources")}</p>
        </div>
      }
    />
  ) : (
    <Badge
      tone="neutral"
      icon={
        first?.source === "server" ? (
          <Cloud className="size-3.5" />
        ) : (
          <HardDrive className="size-3.5" />
        )
      }
      label={
        <span className="text-muted-foreground">
          {first?.source === "server" ? t("library.sourceCloud") : t("library.sourceLocal")}
        </span>
      }
    />
  );
  return (
    <div className="flex flex-wrap gap-1.5" data-testid="analyzer-warnings">
      {track}
      {lapsBadge}
      {source}
    </div>
  );
}

function ColorDot({ lap, index }: { lap: AnalyzerLap; index: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const position = index === 0 ? t("library.primaryLap") : t("library.lap", { count: index + 1 });
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          className="size-3.5 shrink-0 rounded-full ring-offset-1 hover:ring-2 hover:ring-ring"
          style={{ background: lap.color }}
          title={`${position} · ${t("library.clickChangeColor")}`}
          aria-label={`${position} · ${t("library.clickChangeColor")}`}
          onPointerDown={(e) => e.stopPropagation()}
          data-testid="lap-color"
        />
      </PopoverTrigger>
      <PopoverContent side="top" className="flex w-auto gap-1.5 p-2!">
        {ANALYZER_PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            title={c}
            aria-label={c}
            className={cn(
              "size-5 rounded-full",
              c.toUpperCase() === lap.color.toUpperCase() && "ring-2 ring-foreground ring-offset-1",
            )}
            style={{ background: c }}
            onClick={() => {
              setLapColor(lap.key, c);
              setOpen(false);
            }}
          />
        ))}
      </PopoverContent>
    </Popover>
  );
}

function LapRow({
  lap,
  index,
  locked,
  onAnalysisPage,
}: {
  lap: AnalyzerLap;
  index: number;
  locked: boolean;
  onAnalysisPage: boolean;
}) {
  const { t } = useTranslation();
  const prep = useSelector(prepareStore);
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({
    id: lap.key,
    disabled: locked,
  });
  const progress = prep.progress[lap.key];
  let status: ReactNode = null;
  if (lap.bytes)
    status = (
      <span className="flex items-center gap-1 text-emerald-600">
        <CircleCheck className="size-3" />
        {lap.source === "server" ? t("library.downloaded") : t("library.localFileReady")}
      </span>
    );
  else if (prep.phase === "preparing")
    status =
      lap.source === "server" ? (
        <span className="flex items-center gap-1" data-testid="lap-download">
          <span className="h-1 w-16 overflow-hidden rounded-full bg-muted">
            <span
              className="block h-full bg-primary"
              style={{
                width: progress
                  ? `${Math.min(100, (progress.loadedBytes / progress.totalBytes) * 100)}%`
                  : "0%",
              }}
            />
          </span>
          {progress
            ? `${Math.round(Math.min(100, (progress.loadedBytes / progress.totalBytes) * 100))}%`
            : "…"}
        </span>
      ) : (
        <span className="flex items-center gap-1">
          <LoaderCircle className="size-3 animate-spin" />
          {t("library.localParsing")}
        </span>
      );
  return (
    <li
      ref={setNodeRef}
      style={{
        transform: CSS.Translate.toString(transform),
        transition,
        opacity: isDragging ? 0.5 : 1,
      }}
      className="flex items-center gap-2 rounded-md px-1.5 py-1 hover:bg-muted"
      data-testid="analyzer-lap"
      data-lap-key={lap.key}
      {...attributes}
      {...listeners}
    >
      <ColorDot lap={lap} index={index} />
      <div className="min-w-0 flex-1 text-xs">
        <div className="truncate font-medium">{lap.driver || "—"}</div>
        <div className="truncate text-muted-foreground">{lap.car || "—"}</div>
        {status && <div className="text-[11px] text-muted-foreground">{status}</div>}
      </div>
      <span className="text-xs font-semibold tabular-nums">
        {formatLapTime(lap.durationSeconds)}
      </span>
      {!onAnalysisPage && (
        <button
          type="button"
          title={t("library.remove")}
          aria-label={t("library.remove")}
          disabled={prep.phase === "preparing"}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => removeAnalyzerLap(lap.key)}
          className="rounded p-0.5 text-muted-foreground hover:bg-muted-foreground/10 disabled:opacity-50"
        >
          <X className="size-3.5" />
        </button>
      )}
    </li>
  );
}

export function AnalyzerTray({ onAnalysisPage, navigate }: AnalyzerTrayProps) {
  const { t } = useTranslation();
  const laps = useSelector(analyzerStore, (s) => s.laps);
  const open = useSelector(analyzerStore, (s) => s.analyzerOpen);
  const prep = useSelector(prepareStore);
  const flags = trayFlags(laps);
  const preparing = prep.phase === "preparing";
  const canStart = laps.length > 0 && flags.sameTrack && flags.sameSource && !preparing;
  const entryRef = useRef<HTMLButtonElement>(null);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  useEffect(() => {
    analyzerFlyTarget = entryRef.current;
    return () => {
      analyzerFlyTarget = null;
    };
  }, []);

  // A growing list pulses the entry.
  const count = useRef(laps.length);
  useEffect(() => {
    if (laps.length > count.current)
      entryRef.current?.animate(
        [{ transform: "scale(1)" }, { transform: "scale(1.25)" }, { transform: "scale(1)" }],
        { duration: 220, easing: "ease-out" },
      );
    count.current = laps.length;
  }, [laps.length]);

  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over) return;
    const from = laps.findIndex((l) => l.key === e.active.id);
    const to = laps.findIndex((l) => l.key === e.over!.id);
    if (from >= 0 && to >= 0 && from !== to) moveAnalyzerLap(from, to);
  };

  let entryClass = "bg-primary/10 text-primary";
  let entryLabel = t("library.lapsSelected", { count: laps.length });
  if (onAnalysisPage) {
    entryClass = "bg-emerald-500/15 text-emerald-600";
    entryLabel = t("library.analyzing");
  } else if (laps.length === 0) {
    entryClass = cn("text-muted-foreground", open && "sb-entry-active");
    entryLabel = t("library.analyzer");
  } else if (flags.warning) entryClass = "bg-amber-500/15 text-amber-600";

  return (
    <Popover open={open} onOpenChange={setAnalyzerOpen}>
      <PopoverTrigger asChild>
        <button
          ref={entryRef}
          type="button"
          className={cn("flex h-6 items-center gap-1 rounded px-2 text-xs font-medium", entryClass)}
          data-testid="analyzer-entry"
        >
          <Gauge className="size-3.5" />
          {entryLabel}
        </button>
      </PopoverTrigger>
      <PopoverContent
        align="end"
        className="w-80 p-3"
        onInteractOutside={(e) => {
          const target = e.target as Element | null;
          if (target?.closest?.("[data-analyze-lap]")) e.preventDefault();
        }}
        data-testid="analyzer-tray"
      >
        {laps.length === 0 ? (
          <div className="flex flex-col items-center gap-1 py-4 text-center text-sm">
            <Gauge className="size-6 text-muted-foreground" />
            <p className="font-medium">{t("library.noLapsSelected")}</p>
            <p className="text-xs text-muted-foreground">{t("library.analyzerHint")}</p>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            <Warnings laps={laps} />
            <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
              <SortableContext
                items={laps.map((l) => l.key)}
                strategy={verticalListSortingStrategy}
              >
                <ul className="flex max-h-42 flex-col gap-0.5 overflow-y-auto">
                  {laps.map((lap, i) => (
                    <LapRow
                      key={lap.key}
                      lap={lap}
                      index={i}
                      locked={onAnalysisPage || preparing}
                      onAnalysisPage={onAnalysisPage}
                    />
                  ))}
                </ul>
              </SortableContext>
            </DndContext>
            {prep.error && (
              <p className="text-xs text-destructive" data-testid="analyzer-error">
                {prep.error}
              </p>
            )}
            <Button
              className="w-full"
              disabled={!canStart || onAnalysisPage}
              onClick={() =>
                void startAnalyze({
                  download: downloadCloudLap,
                  split: batched.splitLocalLap,
                  navigate,
                })
              }
              data-testid="start-analyze"
            >
              {preparing ? (
                <>
                  <LoaderCircle className="animate-spin" />
                  {t("library.downloading")}
                </>
              ) : onAnalysisPage ? (
                <>
                  <Gauge />
                  {t("library.analyzing")}
                </>
              ) : (
                <>
                  <Play />
                  {t("library.startAnalyze")}
                </>
              )}
            </Button>
          </div>
        )}
      </PopoverContent>
    </Popover>
  );
}

// The tray as the status bar shows it: it knows the route it is on and navigates by the router.
export function AnalyzerTrayEntry() {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  return (
    <AnalyzerTray
      onAnalysisPage={pathname === "/analysis"}
      navigate={(to) => void navigate({ to })}
    />
  );
}
