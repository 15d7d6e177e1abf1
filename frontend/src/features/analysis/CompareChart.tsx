// One analysis chart: the lines of every shown lap against lap percent, with hover markers, a
// tooltip computed from the lines, wheel zoom, drag pan and the animated window. The chart never
// changes its own window: it asks the page through onRangeChange and shows the xRange it gets.
//
// The drawing lives in the chart's controller (chartController.ts); this component lays out the
// chart's header and plot box, makes the controller once the plot has a size and hands it what
// changes.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { HoverSource } from "./chartHoverStore";
import { createChartController, type ChartController, type ChartInputs } from "./chartController";
import {
  tooltipRows,
  tooltipValueChars,
  type ChartLine,
  type XRange,
  type YAxisMode,
} from "./chartModel";
import { CHART_PALETTE, useResolvedTheme } from "./theme";

export interface CompareChartProps {
  title: string;
  unit: string;
  color: string;
  lines: ChartLine[];
  yAxisMode?: YAxisMode;
  xRange: XRange;
  zoomAnimate?: boolean;
  onRangeChange: (range: XRange) => void;
  // The hover position coming from the track map (null when the map is not hovered).
  mapHover: HoverSource;
  // The bottom chart labels its x axis with the lap position; the others keep no room for it.
  xLabels?: boolean;
  // The track's length in metres, when known: positions then also read in metres.
  trackLength?: number | null;
}

function CompareChartImpl(props: CompareChartProps) {
  const { title, unit, color, lines, yAxisMode = "auto", xRange, zoomAnimate = true } = props;
  const xLabels = props.xLabels ?? false;
  const trackLength = props.trackLength ?? null;
  const theme = useResolvedTheme();
  const palette = CHART_PALETTE[theme];
  const bodyRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<HTMLDivElement>(null);
  const hitRef = useRef<HTMLDivElement>(null);
  const overlayRef = useRef<HTMLCanvasElement>(null);
  const controller = useRef<ChartController | null>(null);
  const [plotHeight, setPlotHeight] = useState(140);
  const valueChars = useMemo(() => tooltipValueChars(lines), [lines]);
  // The tooltip's first line tells the position (18 px); the rows of values go below it.
  const tipRows = Math.min(lines.length || 1, tooltipRows(plotHeight - 18));
  const [created, setCreated] = useState(0);

  const inputs: ChartInputs = {
    lines,
    xRange,
    onRangeChange: props.onRangeChange,
    trackLength,
    palette,
    tipRows,
    valueChars,
  };
  const latest = useRef(inputs);
  useLayoutEffect(() => {
    latest.current = inputs;
    controller.current?.sync(inputs);
  });

  // --- body height ---
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      const h = el.getBoundingClientRect().height;
      if (h > 22) setPlotHeight(Math.max(80, Math.round(h - 22)));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // --- creation (once the plot has a size) and removal ---
  useEffect(() => {
    const plot = plotRef.current;
    const hit = hitRef.current;
    if (!plot || !hit || controller.current) return;
    if (!(plot.clientWidth > 0 && plot.clientHeight > 0)) return;
    try {
      controller.current = createChartController(plot, hit, latest.current, yAxisMode, xLabels);
    } catch (e) {
      console.error("[CompareChart] echarts.init 失败:", e);
      return;
    }
    // The chart is created outside React; its handlers and updates follow this state.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setCreated((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- creation is retried on height changes only
  }, [plotHeight]);
  useEffect(
    () => () => {
      controller.current?.dispose();
      controller.current = null;
    },
    [],
  );

  // --- the overlay, the handlers, the hover subscription and the size observer ---
  useEffect(() => {
    const c = controller.current;
    if (!c) return;
    c.setOverlay(overlayRef.current);
    return c.install();
  }, [created]);

  // --- resize when the plot height changes ---
  useEffect(() => {
    controller.current?.resize();
  }, [plotHeight, created]);

  // --- theme change after creation ---
  const firstTheme = useRef(true);
  useEffect(() => {
    if (firstTheme.current) {
      firstTheme.current = false;
      return;
    }
    controller.current?.applyTheme(CHART_PALETTE[theme]);
  }, [theme]);

  // --- data update ---
  useEffect(() => {
    controller.current?.setData(lines, yAxisMode, plotHeight, xLabels);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the data and the theme
  }, [lines, yAxisMode, theme, created]);

  // --- the axes' labels follow the plot's height and the x labels (the series stay) ---
  const firstHeight = useRef(true);
  useEffect(() => {
    const c = controller.current;
    if (!c) return;
    if (firstHeight.current) {
      firstHeight.current = false;
      return;
    }
    c.relabel(plotHeight, xLabels, trackLength, CHART_PALETTE[theme]);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the height and the x labels
  }, [plotHeight, created, xLabels, trackLength]);

  // --- the window ---
  useEffect(() => {
    const c = controller.current;
    if (!c) return;
    c.showWindow(xRange, zoomAnimate);
    return () => c.stopWindow();
  }, [xRange, zoomAnimate, created]);

  // --- hover coming from the track map (followed without rendering the chart) ---
  const mapHover = props.mapHover;
  useEffect(() => controller.current?.followMap(mapHover), [mapHover, xRange, created]);

  return (
    <div ref={bodyRef} className="flex h-full min-h-[110px] flex-col overflow-hidden">
      <div className="flex h-[22px] shrink-0 items-center gap-1.5 pl-6 text-sm font-semibold">
        <span
          className="inline-block size-2.5 shrink-0 rounded-[2px]"
          style={{ background: color }}
        />
        <span className="truncate">{title}</span>
        {unit !== "" && <span className="font-normal text-muted-foreground">({unit})</span>}
      </div>
      <div
        className="relative w-full shrink-0 overflow-hidden rounded-md border border-border/60 bg-card/40"
        style={{ height: plotHeight }}
        data-chart={title}
        data-x-labels={xLabels}
        data-lines={lines.length}
      >
        <div ref={plotRef} className="absolute inset-0" />
        {/* The hover's canvas lies in a box whose size does not follow it: nothing it draws lays
            out the page around the chart. */}
        <div className="pointer-events-none absolute inset-0" style={{ contain: "strict" }}>
          {/* Mounted with the chart: there is nothing to mark before. */}
          {created > 0 && (
            <canvas
              ref={overlayRef}
              className="absolute inset-0 h-full w-full"
              data-markers=""
              data-testid="chart-overlay"
            />
          )}
        </div>
        <div ref={hitRef} className="absolute inset-0 cursor-crosshair" />
      </div>
    </div>
  );
}

export const CompareChart = memo(CompareChartImpl);
