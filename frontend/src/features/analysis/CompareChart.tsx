// One analysis chart: the lines of every shown lap against lap percent, with hover markers, a
// tooltip computed from the lines, wheel zoom, drag pan and the animated window. The chart never
// changes its own window: it asks the page through onRangeChange and shows the xRange it gets.

import { LineChart } from "echarts/charts";
import { DataZoomInsideComponent, GridComponent, TooltipComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { chartHoverStore, setHoverX } from "./chartHoverStore";
import {
  canPan,
  clampToRange,
  CONNECT_GROUP,
  DEFAULT_LINE_WIDTH,
  easeOutCubic,
  fractionToX,
  formatTooltipValue,
  GRID,
  insideWindow,
  panWindow,
  sameRange,
  swatchHeight,
  tooltipLeft,
  valueAt,
  wheelUnits,
  yAxisRange,
  zoomWindow,
  type ChartLine,
  type XRange,
  type YAxisMode,
  type YRange,
} from "./chartModel";
import { CHART_PALETTE, useResolvedTheme, type ChartPalette } from "./theme";

echarts.use([LineChart, GridComponent, TooltipComponent, DataZoomInsideComponent, CanvasRenderer]);

export interface CompareChartProps {
  title: string;
  unit: string;
  color: string;
  lines: ChartLine[];
  yAxisMode?: YAxisMode;
  xRange: XRange;
  zoomAnimate?: boolean;
  onRangeChange: (range: XRange) => void;
  mapHoverX: number | null;
}

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function tooltipHtml(lines: readonly ChartLine[], x: number | null): string {
  const rows = lines.map((l) => {
    const v = x === null ? null : valueAt(l.data, x);
    const swatch = `<span style="display:inline-block;width:10px;height:${swatchHeight(l.width)}px;border-radius:1px;background:${escapeHtml(l.color)};opacity:${l.opacity ?? 1}"></span>`;
    return `<div style="display:flex;align-items:center;gap:6px;height:18px;white-space:nowrap">${swatch}<span>${escapeHtml(l.label)}</span><span style="font-variant-numeric:tabular-nums;font-weight:600">${formatTooltipValue(v)}</span></div>`;
  });
  return `<div style="display:flex;flex-direction:column;gap:2px;font-size:11px">${rows.join("")}</div>`;
}

function baseOptions(palette: ChartPalette, linesRef: { current: ChartLine[] }, xRange: XRange) {
  return {
    animation: false,
    backgroundColor: "transparent",
    textStyle: { fontFamily: getComputedStyle(document.body).fontFamily },
    grid: { ...GRID },
    tooltip: {
      trigger: "axis",
      confine: true,
      backgroundColor: palette.tooltipBg,
      borderColor: palette.tooltipBorder,
      textStyle: { color: palette.tooltipText, fontSize: 11 },
      axisPointer: {
        type: "line",
        snap: false,
        // On a canvas layer of its own: moving the cursor line repaints only that layer, not
        // every line of every lap.
        zlevel: 1,
        lineStyle: { color: palette.pointerLine, width: 1 },
        label: { show: false },
      },
      formatter: (params: unknown) => {
        const list = Array.isArray(params) ? params : [params];
        const raw = (list[0] as { axisValue?: unknown } | undefined)?.axisValue;
        const x = typeof raw === "number" && Number.isFinite(raw) ? raw : null;
        return tooltipHtml(linesRef.current, x);
      },
      position: (
        point: number[],
        _p: unknown,
        _d: unknown,
        _r: unknown,
        size: { contentSize: number[]; viewSize: number[] },
      ) => [tooltipLeft(point[0]!, size.contentSize[0]!, size.viewSize[0]!), 8],
    },
    xAxis: {
      type: "value",
      min: 0,
      max: 100,
      axisLabel: { show: false },
      axisTick: { show: false },
      axisLine: { lineStyle: { color: palette.axisLine } },
      splitLine: { show: false },
    },
    yAxis: {
      type: "value",
      axisLabel: { color: palette.axisText, fontSize: 10 },
      axisLine: { show: false },
      splitLine: { lineStyle: { color: palette.splitLine } },
    },
    dataZoom: [
      {
        type: "inside",
        xAxisIndex: 0,
        filterMode: "none",
        startValue: xRange[0],
        endValue: xRange[1],
        zoomOnMouseWheel: false,
        moveOnMouseMove: false,
        moveOnMouseWheel: false,
        preventDefaultMouseMove: false,
      },
    ],
    series: [],
  };
}

function seriesOf(lines: readonly ChartLine[]) {
  return lines.map((l) => ({
    type: "line",
    name: l.label,
    data: l.data.map((p) => [p.t, Number.isFinite(p.v) ? p.v : null]),
    showSymbol: false,
    symbol: "none",
    lineStyle: { color: l.color, width: l.width ?? DEFAULT_LINE_WIDTH, opacity: l.opacity ?? 1 },
    itemStyle: { color: l.color },
    emphasis: { disabled: true },
    sampling: undefined,
    large: false,
    progressive: 0,
    z: 2,
    animation: false,
  }));
}

function CompareChartImpl(props: CompareChartProps) {
  const { title, unit, color, lines, yAxisMode = "auto", xRange, zoomAnimate = true } = props;
  const theme = useResolvedTheme();
  const bodyRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<HTMLDivElement>(null);
  const markersRef = useRef<SVGSVGElement>(null);
  const chartRef = useRef<echarts.ECharts | null>(null);
  const [plotHeight, setPlotHeight] = useState(140);
  const [created, setCreated] = useState(0);

  // Values the chart's handlers read at the time they run.
  const live = useRef({
    lines,
    xRange,
    window: xRange as XRange,
    yRange: yAxisRange(lines, yAxisMode) as YRange,
    onRangeChange: props.onRangeChange,
    pointer: null as { x: number; y: number } | null,
  });
  useLayoutEffect(() => {
    live.current.lines = lines;
    live.current.xRange = xRange;
    live.current.onRangeChange = props.onRangeChange;
  });

  // --- helpers over the live chart ---
  const toPixelX = (x: number): number | null => {
    try {
      const p = chartRef.current?.convertToPixel({ xAxisIndex: 0 }, x);
      return typeof p === "number" && Number.isFinite(p) ? p : null;
    } catch {
      return null;
    }
  };
  const toPixelY = (y: number): number | null => {
    try {
      const p = chartRef.current?.convertToPixel({ yAxisIndex: 0 }, y);
      return typeof p === "number" && Number.isFinite(p) ? p : null;
    } catch {
      return null;
    }
  };
  const hideMarkers = () => {
    if (markersRef.current) markersRef.current.style.display = "none";
  };
  const paintMarkers = (x: number) => {
    const svg = markersRef.current;
    if (!svg) return;
    const X = toPixelX(x);
    if (X === null || X < 0) return hideMarkers();
    const circles = svg.querySelectorAll("circle");
    const ls = live.current.lines;
    let shown = 0;
    for (let i = 0; i < Math.min(circles.length, ls.length); i++) {
      const c = circles[i]!;
      const v = valueAt(ls[i]!.data, x);
      const Y = v === null || !Number.isFinite(v) ? null : toPixelY(v);
      if (Y === null || Y < 0) {
        c.style.display = "none";
        continue;
      }
      c.setAttribute("cx", X.toFixed(1));
      c.setAttribute("cy", Y.toFixed(1));
      c.style.display = "";
      shown++;
    }
    svg.style.display = shown > 0 ? "" : "none";
  };
  const valueUnderPointer = (px: number): number | null => {
    const chart = chartRef.current;
    const range = live.current.window;
    if (!chart || !(range[1] > range[0])) return null;
    let x: number | null = null;
    try {
      const v = chart.convertFromPixel({ xAxisIndex: 0 }, px);
      if (typeof v === "number" && Number.isFinite(v)) x = v;
    } catch {
      x = null;
    }
    if (x === null) {
      const a = toPixelX(range[0]);
      const b = toPixelX(range[1]);
      x =
        a !== null && b !== null
          ? fractionToX(px, a, b, range)
          : fractionToX(px, GRID.left, chart.getWidth() - GRID.right, range);
    }
    return x === null ? null : clampToRange(x, range);
  };
  const insidePlot = (px: number, py: number): boolean => {
    const [s, e] = live.current.window;
    const left = toPixelX(s);
    const right = toPixelX(e);
    const top = toPixelY(live.current.yRange.max);
    const bottom = toPixelY(live.current.yRange.min);
    if (left === null || right === null || top === null || bottom === null) return false;
    return px >= left - 1 && px <= right + 1 && py >= top - 1 && py <= bottom + 1;
  };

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

  // --- creation and removal ---
  useEffect(() => {
    const el = plotRef.current;
    if (!el || chartRef.current) return;
    if (!(el.clientWidth > 0 && el.clientHeight > 0)) return;
    let chart: echarts.ECharts;
    try {
      chart = echarts.init(el, null, { renderer: "canvas" });
    } catch (e) {
      console.error("[CompareChart] echarts.init 失败:", e);
      return;
    }
    chartRef.current = chart;
    chart.group = CONNECT_GROUP;
    echarts.connect(CONNECT_GROUP);
    chart.setOption(
      baseOptions(
        CHART_PALETTE[theme],
        {
          get current() {
            return live.current.lines;
          },
        },
        live.current.xRange,
      ),
    );
    live.current.window = live.current.xRange;
    // The chart is created outside React; its handlers and updates follow this state.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setCreated((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- creation is retried on height changes only
  }, [plotHeight]);

  useEffect(
    () => () => {
      const chart = chartRef.current;
      chartRef.current = null;
      hideMarkers();
      if (!chart) return;
      try {
        chart.dispose();
      } catch (e) {
        console.error("[CompareChart] dispose 失败:", e);
      }
    },
    [],
  );

  // --- handlers, hover subscription and size observer, once created ---
  useEffect(() => {
    const chart = chartRef.current;
    const plot = plotRef.current;
    if (!chart || !plot) return;
    const zr = chart.getZr();
    let publishFrame = 0;
    let pending: number | null = null;
    let wheelFrame = 0;
    let refreshFrame = 0;
    let wheelDelta = 0;
    let pan: { x: number; s: number; span: number; width: number; active: boolean } | null = null;

    const cancelPublish = () => {
      if (publishFrame) cancelAnimationFrame(publishFrame);
      publishFrame = 0;
      pending = null;
    };
    const onMove = (e: { offsetX: number; offsetY: number }) => {
      live.current.pointer = { x: e.offsetX, y: e.offsetY };
      if (!insidePlot(e.offsetX, e.offsetY)) {
        hideMarkers();
        cancelPublish();
        setHoverX(null);
        return;
      }
      const x = valueUnderPointer(e.offsetX);
      if (x === null) return hideMarkers();
      paintMarkers(x);
      pending = x;
      if (!publishFrame)
        publishFrame = requestAnimationFrame(() => {
          publishFrame = 0;
          if (pending !== null) setHoverX(pending);
          pending = null;
        });
    };
    const onLeave = () => {
      live.current.pointer = null;
      hideMarkers();
      cancelPublish();
      setHoverX(null);
    };
    zr.on("mousemove", onMove);
    zr.on("globalout", onLeave);

    const refreshAfterMove = () => {
      if (refreshFrame) cancelAnimationFrame(refreshFrame);
      refreshFrame = requestAnimationFrame(() => {
        refreshFrame = 0;
        const hx = chartHoverStore.state.x;
        if (hx !== null) paintMarkers(hx);
        const p = live.current.pointer;
        if (p && insidePlot(p.x, p.y)) {
          try {
            chart.dispatchAction({ type: "showTip", x: p.x, y: p.y });
          } catch {
            // tooltip failures are harmless
          }
        }
      });
    };

    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = plot.getBoundingClientRect();
      live.current.pointer = { x: e.clientX - rect.left, y: e.clientY - rect.top };
      wheelDelta += wheelUnits(e.deltaY, e.deltaMode);
      if (wheelFrame) return;
      wheelFrame = requestAnimationFrame(() => {
        wheelFrame = 0;
        const n = wheelDelta;
        wheelDelta = 0;
        const p = live.current.pointer;
        if (!p || n === 0) return;
        const anchor = valueUnderPointer(p.x);
        if (anchor === null) return;
        const next = zoomWindow(live.current.window, anchor, n);
        if (!next) return;
        live.current.onRangeChange(next);
        refreshAfterMove();
      });
    };
    // Captured on the way down: the chart library stops wheel events at its own layer.
    plot.addEventListener("wheel", onWheel, { passive: false, capture: true });

    const onDown = (e: MouseEvent) => {
      if (e.button !== 0) return;
      const w = live.current.window;
      if (!canPan(w)) return;
      const rect = plot.getBoundingClientRect();
      const a = toPixelX(w[0]);
      const b = toPixelX(w[1]);
      const width =
        a !== null && b !== null && b - a > 0 ? b - a : Math.max(1, chart.getWidth() - 60);
      pan = { x: e.clientX - rect.left, s: w[0], span: w[1] - w[0], width, active: false };
    };
    const onWindowMove = (e: MouseEvent) => {
      if (!pan) return;
      if ((e.buttons & 1) === 0) return endPan(e);
      const rect = plot.getBoundingClientRect();
      const dx = e.clientX - rect.left - pan.x;
      if (!pan.active && Math.abs(dx) < 3) return;
      if (!pan.active) {
        pan.active = true;
        plot.style.cursor = "grabbing";
      }
      const end = pan.s + pan.span;
      live.current.onRangeChange(panWindow([pan.s, end], dx, pan.width));
    };
    const endPan = (e: MouseEvent) => {
      if (!pan) return;
      const wasActive = pan.active;
      pan = null;
      if (!wasActive) return;
      plot.style.cursor = "";
      const rect = plot.getBoundingClientRect();
      const over =
        e.clientX >= rect.left &&
        e.clientX <= rect.right &&
        e.clientY >= rect.top &&
        e.clientY <= rect.bottom;
      if (over) refreshAfterMove();
    };
    plot.addEventListener("mousedown", onDown, { capture: true });
    window.addEventListener("mousemove", onWindowMove);
    window.addEventListener("mouseup", endPan);

    const sub = chartHoverStore.subscribe(({ x }) => {
      if (!insideWindow(x, live.current.window)) hideMarkers();
      else paintMarkers(x);
    });

    let observer: ResizeObserver | null = null;
    try {
      observer = new ResizeObserver(() => {
        if (!(plot.clientWidth > 0)) return;
        try {
          chart.resize();
        } catch (e) {
          console.error("[CompareChart] resize 失败:", e);
        }
      });
      observer.observe(plot);
    } catch (e) {
      console.error("[CompareChart] ResizeObserver 失败:", e);
    }

    return () => {
      observer?.disconnect();
      sub.unsubscribe();
      zr.off("mousemove", onMove);
      zr.off("globalout", onLeave);
      plot.removeEventListener("wheel", onWheel, { capture: true });
      plot.removeEventListener("mousedown", onDown, { capture: true });
      window.removeEventListener("mousemove", onWindowMove);
      window.removeEventListener("mouseup", endPan);
      if (pan?.active) plot.style.cursor = "";
      pan = null;
      cancelPublish();
      if (wheelFrame) cancelAnimationFrame(wheelFrame);
      if (refreshFrame) cancelAnimationFrame(refreshFrame);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- installed once per created chart
  }, [created]);

  // --- resize when the plot height changes ---
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    try {
      chart.resize();
    } catch (e) {
      console.error("[CompareChart] resize 失败:", e);
    }
  }, [plotHeight, created]);

  // --- theme change after creation ---
  const firstTheme = useRef(true);
  useEffect(() => {
    if (firstTheme.current) {
      firstTheme.current = false;
      return;
    }
    const chart = chartRef.current;
    if (!chart) return;
    const p = CHART_PALETTE[theme];
    try {
      chart.setOption({
        tooltip: {
          backgroundColor: p.tooltipBg,
          borderColor: p.tooltipBorder,
          textStyle: { color: p.tooltipText },
          axisPointer: { lineStyle: { color: p.pointerLine, width: 1 } },
        },
        xAxis: { axisLine: { lineStyle: { color: p.axisLine } } },
        yAxis: {
          axisLabel: { color: p.axisText },
          splitLine: { lineStyle: { color: p.splitLine } },
        },
      });
    } catch (e) {
      console.error("[CompareChart] 主题刷新失败:", e);
    }
  }, [theme]);

  // --- data update ---
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    const y = yAxisRange(lines, yAxisMode);
    try {
      chart.setOption(
        {
          series: seriesOf(lines),
          xAxis: { max: 100 },
          yAxis: { min: y.min, max: y.max, interval: y.interval ?? null },
        },
        { replaceMerge: ["series"] },
      );
      live.current.yRange = y;
    } catch (e) {
      console.error("[CompareChart] 更新数据失败:", e);
    }
    hideMarkers();
  }, [lines, yAxisMode, theme, created]);

  // --- the window ---
  const animation = useRef(0);
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || !(xRange[1] > xRange[0])) return;
    const from = live.current.window;
    if (sameRange(from, xRange)) return;
    if (animation.current) cancelAnimationFrame(animation.current);
    animation.current = 0;
    const apply = (w: XRange, text: string): boolean => {
      try {
        chart.setOption({ dataZoom: [{ startValue: w[0], endValue: w[1] }] });
        live.current.window = w;
        return true;
      } catch (e) {
        console.error(text, e);
        return false;
      }
    };
    if (!zoomAnimate) {
      apply(xRange, "[CompareChart] dataZoom 立即缩放失败:");
      return;
    }
    const start = performance.now();
    const target = xRange;
    const step = (now: number) => {
      const p = Math.min(1, Math.max(0, (now - start) / 300));
      const e = easeOutCubic(p);
      const w: XRange = [from[0] + (target[0] - from[0]) * e, from[1] + (target[1] - from[1]) * e];
      if (!apply(w, "[CompareChart] dataZoom 动画失败:")) {
        animation.current = 0;
        return;
      }
      animation.current = p < 1 ? requestAnimationFrame(step) : 0;
    };
    animation.current = requestAnimationFrame(step);
    return () => {
      if (animation.current) cancelAnimationFrame(animation.current);
      animation.current = 0;
    };
  }, [xRange, zoomAnimate, created]);

  // --- hover coming from the track map ---
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    const x = props.mapHoverX;
    if (!insideWindow(x, xRange)) {
      hideMarkers();
      try {
        chart.dispatchAction({ type: "hideTip" });
      } catch {
        // harmless
      }
      return;
    }
    const px = toPixelX(x);
    if (px !== null) {
      try {
        chart.dispatchAction({ type: "showTip", x: px, y: chart.getHeight() / 2 });
      } catch {
        // harmless
      }
    }
    paintMarkers(x);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the map's hover and the window
  }, [props.mapHoverX, xRange, created]);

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
        className="relative w-full shrink-0 cursor-crosshair overflow-hidden rounded-md border border-border/60 bg-card/40"
        style={{ height: plotHeight }}
        data-chart={title}
      >
        <div ref={plotRef} className="absolute inset-0" />
        <svg
          ref={markersRef}
          className="pointer-events-none absolute inset-0 h-full w-full"
          style={{ display: "none" }}
        >
          {lines.map((l) => (
            <circle
              key={l.key}
              r={3.4}
              fill="#ffffff"
              stroke={l.color}
              strokeWidth={1.6}
              opacity={0.95}
              style={{ display: "none" }}
            />
          ))}
        </svg>
      </div>
    </div>
  );
}

export const CompareChart = memo(CompareChartImpl);
