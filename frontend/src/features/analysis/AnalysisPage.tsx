// The analysis page: the analyzer's laps compared on one screen. Left: header, lap list, sector
// times with the G-force plot, and the track map. Right: the charts of the current view.

import { Store, useSelector } from "@tanstack/react-store";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tabs, TabsList, TabsTrigger } from "../../ui/tabs";
import { getChannelOptions } from "../../commands";
import type { ChannelOption } from "../../records";
import { analyzerStore } from "../analyzer";
import {
  loadTrackCatalog,
  loadTrackLayers,
  lookupTrackEntry,
  trackCatalogStore,
  trackPresentation,
  type TrackPresentation,
} from "../tracks";
import "./analysis.css";
import { ChartFrame } from "./ChartFrame";
import { ChartList } from "./ChartList";
import { setHoverX } from "./chartHoverStore";
import { sameRange, type XRange } from "./chartModel";
import { CompareChart } from "./CompareChart";
import { GForcePlot } from "./GForcePlot";
import { LapList } from "./LapList";
import { useAnalysisData } from "./loader";
import { ChannelsMenu, PageHeader, type ChannelEntry } from "./PageHeader";
import {
  buildChartLines,
  buildGForceLaps,
  buildSectorRows,
  CHART_CHANNELS,
  channelLook,
  GFORCE_CHANNEL,
  incompleteLapKeys,
  lapKey,
  lapLabels,
  orderedChannels,
  referenceKeyOf,
  reorderChannels,
  shownCharts,
  toggleName,
  toPageLaps,
  type ChartLines,
  type PageLap,
  type SeriesMap,
  type View,
} from "./pageModel";
import type { GForceLap } from "./gforce";
import { analysisPrefsStore, updatePrefs } from "./prefs";
import { SectorTimesTable } from "./SectorTimesTable";
import { TrackMapArea } from "./TrackMap";

export interface AnalysisPageProps {
  onBack?: () => void;
  // The channel options of the library, when it has them; else the page asks the program.
  channelOptions?: ChannelOption[];
}

const EMPTY_OPTIONS: ChannelOption[] = [];

// The program's channel options, asked once and shared by every visit (a failed load is asked
// again by the next one). The router starts it with the page's code, before Start Analyze has
// prepared the laps, so that the series are not asked for twice: first without units, then again
// when the options arrive.
let channelOptions: ChannelOption[] | null = null;
let channelOptionsLoad: Promise<ChannelOption[]> | null = null;
export function loadChannelOptionsOnce(): Promise<ChannelOption[]> {
  channelOptionsLoad ??= getChannelOptions().then(
    (o) => (channelOptions = o),
    (e: unknown) => {
      channelOptionsLoad = null;
      throw e;
    },
  );
  return channelOptionsLoad;
}

function useChannelOptions(given: ChannelOption[] | undefined): ChannelOption[] {
  const [loaded, setLoaded] = useState<ChannelOption[]>(() => channelOptions ?? EMPTY_OPTIONS);
  useEffect(() => {
    if (given || channelOptions) return;
    let cancelled = false;
    loadChannelOptionsOnce()
      .then((o) => !cancelled && setLoaded(o))
      .catch((e) => console.error("[analysis] 读取通道选项失败", e));
    return () => {
      cancelled = true;
    };
  }, [given]);
  return given ?? loaded;
}

// An element overflows when its content is wider than its box (texts cut with an ellipsis are
// meant to be cut); subtrees marked data-no-squeeze are not asked.
function overflows(root: HTMLElement): boolean {
  const check = (el: Element): boolean => {
    if (el.hasAttribute("data-no-squeeze")) return false;
    const h = el as HTMLElement;
    if (h.scrollWidth - h.clientWidth > 1 && getComputedStyle(h).textOverflow !== "ellipsis")
      return true;
    for (const child of Array.from(el.children)) if (check(child)) return true;
    return false;
  };
  return check(root);
}

function useTrack(trackId: number) {
  const northDeg = useSelector(trackCatalogStore, (s) =>
    trackId > 0 ? (s.byTrackId[trackId]?.northDeg ?? null) : null,
  );
  const entryStatus = useSelector(trackCatalogStore, (s) =>
    trackId > 0 ? (s.byTrackId[trackId]?.status ?? null) : null,
  );
  const catalogStatus = useSelector(trackCatalogStore, (s) => s.catalogStatus);
  const [info, setInfo] = useState<TrackPresentation | null>(null);
  const fallbackFor = useRef<number | null>(null);

  useEffect(() => {
    if (trackId <= 0 || fallbackFor.current === trackId) return;
    if (entryStatus !== null && entryStatus !== "error") return;
    fallbackFor.current = trackId;
    loadTrackLayers(trackId).catch((e) =>
      console.error(`[track] 分析页兜底加载赛道 ${trackId} 失败`, e),
    );
  }, [trackId, entryStatus]);

  useEffect(() => {
    if (trackId <= 0) return;
    let cancelled = false;
    loadTrackCatalog(false)
      .then((catalogue) => {
        if (!cancelled) setInfo(trackPresentation(lookupTrackEntry(catalogue, trackId)));
      })
      .catch((e) => {
        if (!cancelled) console.error(`[track] 分析页读取赛道元数据（trackId=${trackId}）失败`, e);
      });
    return () => {
      cancelled = true;
    };
  }, [trackId, catalogStatus]);

  return { northDeg: trackId > 0 ? northDeg : null, info: trackId > 0 ? info : null };
}

// The charts' lines and the G-force laps as last built, each build reusing what did not change.
class BuiltInputs {
  private lines: ChartLines | undefined;
  private gLaps: GForceLap[] = [];

  chartLines(...args: Parameters<typeof buildChartLines>): ChartLines {
    const [visible, seriesMap, deltaMap, t, labels] = args;
    this.lines = buildChartLines(visible, seriesMap, deltaMap, t, labels, this.lines);
    return this.lines;
  }

  gForceLaps(visible: readonly PageLap[], seriesMap: SeriesMap): GForceLap[] {
    this.gLaps = buildGForceLaps(visible, seriesMap, this.gLaps);
    return this.gLaps;
  }
}

export default function AnalysisPage({ onBack, channelOptions }: AnalysisPageProps) {
  const { t, i18n } = useTranslation();
  const laps = useSelector(analyzerStore, (s) => s.laps);
  const options = useChannelOptions(channelOptions);
  const prefs = useSelector(analysisPrefsStore);
  const pageLaps = useMemo(() => toPageLaps(laps), [laps]);
  // The lap the driver chose to measure the others against; null: the page's default.
  const [chosenReference, setChosenReference] = useState<string | null>(null);
  const data = useAnalysisData(pageLaps, options, chosenReference);

  const [hiddenLaps, setHiddenLaps] = useState<ReadonlySet<string>>(() => new Set());
  const [view, setView] = useState<View>("drive");
  const [focusedSector, setFocusedSector] = useState<number | null>(null);
  // The map's hover lives in a store of the page's own, which the charts follow without a render
  // of the page or of a chart.
  const [mapHover] = useState(() => new Store<{ x: number | null }>({ x: null }));
  const [resizing, setResizing] = useState<{ name: string; height: number } | null>(null);
  const [range, setRangeState] = useState<{ range: XRange; animate: boolean }>(() => {
    const stored = analysisPrefsStore.state.xRange;
    return stored && stored[1] > 0
      ? { range: stored, animate: true }
      : { range: [0, 100], animate: true };
  });
  const [leftPct, setLeftPct] = useState(() =>
    Math.min(100, Math.max(0, analysisPrefsStore.state.leftPct ?? 42)),
  );

  const setRange = useCallback((next: XRange, animate = true) => {
    setRangeState((cur) =>
      sameRange(cur.range, next) ? { ...cur, animate } : { range: next, animate },
    );
  }, []);

  // The x range is written 300 ms after its last change; leaving the page drops a waiting write.
  const firstRange = useRef(true);
  useEffect(() => {
    if (firstRange.current) {
      firstRange.current = false;
      return;
    }
    const timer = setTimeout(() => updatePrefs({ xRange: range.range }), 300);
    return () => clearTimeout(timer);
  }, [range.range]);

  useEffect(() => () => setHoverX(null), []);

  const visible = useMemo(
    () => pageLaps.filter((l) => !hiddenLaps.has(lapKey(l))),
    [pageLaps, hiddenLaps],
  );
  const language = i18n.language;
  const incomplete = useMemo(() => incompleteLapKeys(data.trackLaps), [data.trackLaps]);
  const referenceKey = useMemo(
    () => referenceKeyOf(visible, chosenReference, incomplete),
    [visible, chosenReference, incomplete],
  );
  // Every lap's label, with the driver or the file where two laps would read alike.
  const labels = useMemo(
    () => lapLabels(pageLaps, t),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language stands for t
    [pageLaps, language],
  );
  // The last build of the charts' lines and the G-force laps: the loads publish in steps, and a
  // chart whose own data is unchanged keeps its lines (and draws nothing anew).
  const [built] = useState(() => new BuiltInputs());
  const lines = useMemo(
    () => built.chartLines(visible, data.seriesMap, data.deltaMap, t, labels),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language stands for t
    [visible, data.seriesMap, data.deltaMap, labels],
  );
  const sectorRows = useMemo(
    () =>
      buildSectorRows(visible, data.seriesMap, data.sectors, t, {
        labels,
        incomplete,
        referenceKey,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language stands for t
    [visible, data.seriesMap, data.sectors, labels, incomplete, referenceKey],
  );
  const gLaps = useMemo(
    () => built.gForceLaps(visible, data.seriesMap),
    [built, visible, data.seriesMap],
  );
  const visibleKeys = useMemo(() => new Set(visible.map(lapKey)), [visible]);
  const mapLaps = useMemo(
    () => data.trackLaps.filter((l) => visibleKeys.has(l.key)),
    [data.trackLaps, visibleKeys],
  );

  const hidden = prefs.hiddenChannels ?? [];
  const charts = shownCharts(prefs.channelOrder, view, hidden);
  const gForceShown = !hidden.includes(GFORCE_CHANNEL.name);
  const channelEntries: ChannelEntry[] = [
    ...orderedChannels(undefined)
      .filter((c) => c.view === view)
      .map((c) => ({ name: c.name, ...channelLook(c, options, t) })),
    {
      name: GFORCE_CHANNEL.name,
      title: t(GFORCE_CHANNEL.titleKey),
      unit: GFORCE_CHANNEL.unit,
      color: GFORCE_CHANNEL.color,
    },
  ];
  const visibleChannels = new Set([...charts, ...(gForceShown ? [GFORCE_CHANNEL.name] : [])]);

  const { northDeg, info } = useTrack(laps[0]?.trackId ?? 0);

  const focusSector = (index: number | null) => {
    setFocusedSector(index);
    if (index === null) setRange([0, 100], true);
    else {
      const s = data.sectors[index];
      if (s) setRange([s.startPct, s.endPct], true);
    }
  };
  const onChartRange = useCallback(
    (r: XRange) => {
      setFocusedSector(null);
      setRange(r, false);
    },
    [setRange],
  );
  const onMapHover = useCallback(
    (pct: number | null) => {
      // The shared position first: the charts paint it from there, and find it painted when the
      // map's own position reaches them.
      setHoverX(pct);
      if (!Object.is(mapHover.state.x, pct)) mapHover.setState(() => ({ x: pct }));
    },
    [mapHover],
  );

  // --- the separator ---
  const rowRef = useRef<HTMLDivElement>(null);
  const leftRef = useRef<HTMLDivElement>(null);
  const startSeparatorDrag = (e: React.MouseEvent) => {
    const row = rowRef.current;
    const left = leftRef.current;
    if (!row || !left) return;
    const width = row.getBoundingClientRect().width;
    if (!(width > 0)) return;
    e.preventDefault();
    const startX = e.clientX;
    const start = leftPct;
    let accepted = start;
    const previousCursor = document.body.style.cursor;
    document.body.style.cursor = "col-resize";
    const move = (ev: MouseEvent) => {
      ev.preventDefault();
      const candidate = Math.min(100, Math.max(0, start + ((ev.clientX - startX) / width) * 100));
      if (candidate >= accepted) {
        accepted = candidate;
        left.style.width = `${candidate}%`;
        return;
      }
      left.style.width = `${candidate}%`;
      if (overflows(left)) left.style.width = `${accepted}%`;
      else accepted = candidate;
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      document.body.style.cursor = previousCursor;
      setLeftPct(accepted);
      updatePrefs({ leftPct: accepted });
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const heights = prefs.chartHeights ?? {};
  const heightOf = (name: string): number | null =>
    resizing?.name === name ? resizing.height : (heights[name] ?? null);

  let right: React.ReactNode;
  if (visible.length === 0) right = t("analysis.noLapSelected");
  else if (data.loadingData) right = t("analysis.loadingData");
  else if (charts.length === 0) right = t("analysis.noChannelSelected");

  return (
    <div
      ref={rowRef}
      className="analysis-page flex h-full min-h-0 gap-3 p-3"
      data-testid="analysis-page"
    >
      {/* In a small window the left panel scrolls rather than squeeze the map. */}
      <div
        ref={leftRef}
        className="flex min-h-0 shrink-0 flex-col gap-3 overflow-y-auto"
        style={{ width: `${leftPct}%` }}
        data-testid="analysis-left"
      >
        <PageHeader
          trackInfo={info}
          onBack={() => onBack?.()}
          extra={
            <ChannelsMenu
              channels={channelEntries}
              visible={visibleChannels}
              onToggle={(name) =>
                updatePrefs({ hiddenChannels: toggleName(prefs.hiddenChannels, name) })
              }
            />
          }
        />
        <LapList
          laps={laps}
          labels={labels}
          incomplete={incomplete}
          referenceKey={referenceKey}
          onChooseReference={(key) => setChosenReference((cur) => (cur === key ? null : key))}
          selectedKeys={visibleKeys}
          onToggle={(key) =>
            setHiddenLaps((h) => {
              const next = new Set(h);
              if (next.has(key)) next.delete(key);
              else next.add(key);
              return next;
            })
          }
        />
        {/* The sector table takes the width its columns need; where the G-force plot leaves it
            too little, the plot goes below it. */}
        <div className="flex shrink-0 flex-wrap gap-3" data-no-squeeze="">
          <div className="min-w-0 flex-[1_1_auto]">
            <SectorTimesTable rows={sectorRows} sectors={data.sectors} />
          </div>
          {gForceShown && <GForcePlot laps={gLaps} className="w-36" />}
        </div>
        <TrackMapArea
          laps={mapLaps}
          activeLapKey={visible[0] ? lapKey(visible[0]) : null}
          sectors={data.sectors}
          focusedSector={focusedSector}
          mapNorthDeg={northDeg}
          onFocusSector={focusSector}
          onHoverTrackPoint={onMapHover}
          allHidden={pageLaps.length > 0 && visible.length === 0}
          windowRange={
            range.range[0] > 0 || range.range[1] < 100
              ? { startPct: range.range[0], endPct: range.range[1] }
              : null
          }
        />
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={t("analysis.resizePanels")}
        onMouseDown={startSeparatorDrag}
        className="group flex w-1.5 shrink-0 cursor-col-resize items-stretch justify-center"
      >
        <div className="w-1 rounded-full bg-border transition-colors group-hover:bg-primary/60 group-active:bg-primary/80" />
      </div>
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        <Tabs
          value={view}
          onValueChange={(v) => setView(v as View)}
          className="mb-2 flex justify-center"
        >
          <TabsList>
            <TabsTrigger value="drive">{t("analysis.viewDrive")}</TabsTrigger>
            <TabsTrigger value="tyres">{t("analysis.viewTyres")}</TabsTrigger>
          </TabsList>
        </Tabs>
        <div className="min-h-0 flex-1 overflow-y-auto" data-testid="chart-area">
          {right !== undefined ? (
            <div className="flex h-full items-center justify-center text-xs text-muted-foreground">
              {right}
            </div>
          ) : (
            <ChartList
              items={charts}
              fixedHeight={(name) => heightOf(name) !== null}
              onReorder={(order) =>
                updatePrefs({ channelOrder: reorderChannels(prefs.channelOrder, charts, order) })
              }
              renderChart={(name, handle) => {
                const channel = CHART_CHANNELS.find((c) => c.name === name)!;
                const look = channelLook(channel, options, t);
                return (
                  <ChartFrame
                    height={heightOf(name)}
                    label={t("analysis.resizeChart")}
                    dragHandle={handle}
                    onResize={(height) => setResizing({ name, height })}
                    onResizeEnd={() => {
                      setResizing((r) => {
                        if (r && r.name === name)
                          updatePrefs({
                            chartHeights: {
                              ...(analysisPrefsStore.state.chartHeights ?? {}),
                              [name]: r.height,
                            },
                          });
                        return null;
                      });
                    }}
                  >
                    <CompareChart
                      mapHover={mapHover}
                      title={look.title}
                      unit={look.unit}
                      color={look.color}
                      lines={lines[name] ?? []}
                      yAxisMode={channel.mode}
                      xRange={range.range}
                      zoomAnimate={range.animate}
                      onRangeChange={onChartRange}
                      xLabels={name === charts[charts.length - 1]}
                      trackLength={data.trackLength}
                    />
                  </ChartFrame>
                );
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
