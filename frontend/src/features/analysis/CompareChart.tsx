// One analysis chart: the lines of every shown lap against lap percent, with hover markers, a
// tooltip computed from the lines, wheel zoom, drag pan and the animated window. The chart never
// changes its own window: it asks the page through onRangeChange and shows the xRange it gets.
//
// The hover (cursor line, markers, tooltip) is drawn by the chart itself on one canvas over the
// chart library's, and every chart follows the one shared position of chartHoverStore: a pointer
// move costs one small canvas drawing per chart and no element of the page changes, so nothing
// is restyled or laid out again (the chart library's own pointer layer would redraw and hit-test
// every point of every line in every chart). The canvases never see the pointer: a transparent
// layer above them takes the pointer, wheel and drag.

import { LineChart } from "echarts/charts";
import { DataZoomInsideComponent, GridComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { chartHoverStore, setHoverX, type HoverSource } from "./chartHoverStore";
import {
  canPan,
  clampToRange,
  DEFAULT_LINE_WIDTH,
  easeOutCubic,
  fractionToX,
  formatTooltipValue,
  axisLabelValues,
  formatLapPosition,
  GRID,
  GRID_BOTTOM_BARE,
  insideWindow,
  xLabelDigits,
  interleaved,
  panWindow,
  sameRange,
  pixelMap,
  readableAxis,
  tooltipLeft,
  tooltipRows,
  tooltipValueChars,
  valueAt,
  wheelUnits,
  yAxisRange,
  zoomWindow,
  type ChartLine,
  type XRange,
  type YAxisMode,
  toPixel,
  fromPixel,
  type PixelMap,
  type YRange,
} from "./chartModel";
import {
  drawTooltip,
  TIP,
  tipFont,
  tooltipLayout,
  tooltipText,
  tooltipWidth,
  type TooltipLayout,
} from "./chartTooltip";
import { CHART_PALETTE, useResolvedTheme, type ChartPalette } from "./theme";

echarts.use([LineChart, GridComponent, DataZoomInsideComponent, CanvasRenderer]);

// The hover marker of a line: a white dot ringed in the line's colour.
const MARKER = { radius: 3.4, strokeWidth: 1.6, fill: "#ffffff", opacity: 0.95 };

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

function gridBottom(xLabels: boolean): number {
  return xLabels ? GRID.bottom : GRID_BOTTOM_BARE;
}

// The x axis's labels: shown on the bottom chart only, as lap percent (and metres).
function xAxisLabel(
  xLabels: boolean,
  palette: ChartPalette,
  trackLength: number | null,
  window: () => XRange,
) {
  return {
    show: xLabels,
    color: palette.axisText,
    fontSize: 10,
    hideOverlap: true,
    formatter: (v: number) => {
      const [s, e] = window();
      return formatLapPosition(v, trackLength, xLabelDigits(e - s));
    },
  };
}

function baseOptions(
  palette: ChartPalette,
  xRange: XRange,
  xLabels: boolean,
  trackLength: number | null,
  window: () => XRange,
) {
  return {
    animation: false,
    backgroundColor: "transparent",
    textStyle: { fontFamily: getComputedStyle(document.body).fontFamily },
    grid: { ...GRID, bottom: gridBottom(xLabels) },
    xAxis: {
      type: "value",
      min: 0,
      max: 100,
      axisLabel: xAxisLabel(xLabels, palette, trackLength, window),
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

// The y axis's range and labels for a plot of this height: labels never closer than they can be
// read, however many intervals the range's rule gives.
function readableFor(y: YRange, plotHeight: number, xLabels: boolean) {
  return readableAxis(y, plotHeight - GRID.top - gridBottom(xLabels));
}

function yAxisOption(axis: ReturnType<typeof readableAxis>) {
  // The labels and lines stand at the values worked out here (multiples of the interval, and
  // the ends that stand clear): the chart library would count its lines from the axis minimum.
  const values = axis.interval === undefined ? undefined : axisLabelValues(axis);
  return {
    min: axis.min,
    max: axis.max,
    interval: axis.interval ?? null,
    splitNumber: axis.splitNumber ?? 5,
    axisLabel: { customValues: values },
    axisTick: { show: false, customValues: values },
  };
}

function seriesOf(lines: readonly ChartLine[]) {
  return lines.map((l) => ({
    type: "line",
    name: l.label,
    data: interleaved(l.data),
    showSymbol: false,
    symbol: "none",
    lineStyle: { color: l.color, width: l.width ?? DEFAULT_LINE_WIDTH, opacity: l.opacity ?? 1 },
    itemStyle: { color: l.color },
    emphasis: { disabled: true },
    silent: true,
    sampling: undefined,
    large: false,
    progressive: 0,
    z: 2,
    animation: false,
  }));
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
  const chartRef = useRef<echarts.ECharts | null>(null);
  // The lap percent the hover was last painted at (with the window and size of that moment).
  const paintedAt = useRef<number | null>(null);
  const [plotHeight, setPlotHeight] = useState(140);
  const valueChars = useMemo(() => tooltipValueChars(lines), [lines]);
  // The tooltip's first line tells the position (18 px); the rows of values go below it.
  const tipRows = Math.min(lines.length || 1, tooltipRows(plotHeight - 18));
  const [created, setCreated] = useState(0);

  // Values the chart's handlers read at the time they run.
  const live = useRef({
    lines,
    xRange,
    window: xRange as XRange,
    yRange: yAxisRange(lines, yAxisMode) as YRange,
    onRangeChange: props.onRangeChange,
    pointer: null as { x: number; y: number } | null,
    // Pixel maps of both axes; null until taken again after a change of window, y range or size.
    axes: null as { x: PixelMap; y: PixelMap } | null,
    width: 0, // the plot's width in pixels
    height: 0, // the plot's height in pixels
    tipRows: 1, // rows per tooltip column
    valueChars,
    // The tooltip's columns for these lines and rows; null until measured again.
    tip: null as TooltipLayout | null,
    family: "",
    hoverShown: false,
    palette,
    trackLength,
  });
  useLayoutEffect(() => {
    const l = live.current;
    if (l.lines !== lines || l.tipRows !== tipRows || l.valueChars !== valueChars) l.tip = null;
    l.palette = palette;
    l.tipRows = tipRows;
    l.valueChars = valueChars;
    live.current.lines = lines;
    live.current.xRange = xRange;
    live.current.onRangeChange = props.onRangeChange;
    live.current.trackLength = trackLength;
  });

  // --- helpers over the live chart ---
  const axes = (): { x: PixelMap; y: PixelMap } | null => {
    const l = live.current;
    if (l.axes) return l.axes;
    const chart = chartRef.current;
    if (!chart) return null;
    try {
      const [s, e] = l.window;
      const { min, max } = l.yRange;
      const px = (v: number) => chart.convertToPixel({ xAxisIndex: 0 }, v);
      const py = (v: number) => chart.convertToPixel({ yAxisIndex: 0 }, v);
      const x = pixelMap(s, e, px(s), px(e));
      const y = pixelMap(min, max, py(min), py(max));
      l.axes = x && y ? { x, y } : null;
    } catch {
      l.axes = null;
    }
    return l.axes;
  };
  const forgetAxes = () => {
    live.current.axes = null;
    paintedAt.current = null;
  };
  const toPixelX = (x: number): number | null => {
    const a = axes();
    return a ? toPixel(a.x, x) : null;
  };
  // The overlay's drawing context, cleared, its bitmap matching the plot's size in device pixels.
  const clearOverlay = (): CanvasRenderingContext2D | null => {
    const canvas = overlayRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return null;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(live.current.width * ratio));
    const h = Math.max(1, Math.round(live.current.height * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    } else {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, w, h);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  };
  // The pixel rows of the y axis's labels, kept on the plot for whoever checks what it shows.
  const markYLabels = (axis: ReturnType<typeof readableAxis>) => {
    const plot = plotRef.current?.parentElement;
    const chart = chartRef.current;
    if (!plot || !chart) return;
    try {
      plot.dataset.yLabels = axisLabelValues(axis)
        .map((v) => chart.convertToPixel({ yAxisIndex: 0 }, v).toFixed(1))
        .join(" ");
    } catch {
      plot.dataset.yLabels = "";
    }
  };
  // What the overlay shows, kept on the canvas for whoever needs to know (written when changed).
  const mark = (name: "markers" | "tooltip" | "tooltipBox", value: string) => {
    const canvas = overlayRef.current;
    if (canvas && canvas.dataset[name] !== value) canvas.dataset[name] = value;
  };
  const hideHover = () => {
    if (!live.current.hoverShown) return;
    live.current.hoverShown = false;
    clearOverlay();
    mark("markers", "");
    mark("tooltip", "");
    mark("tooltipBox", "");
  };
  // The tooltip's columns, measured once for the current lines and rows.
  const tipLayout = (ctx: CanvasRenderingContext2D): TooltipLayout => {
    const l = live.current;
    if (l.tip) return l.tip;
    ctx.font = tipFont(400, l.family);
    const widths = l.lines.map((line) => ctx.measureText(line.label).width);
    ctx.font = tipFont(600, l.family);
    const digit = ctx.measureText("0").width;
    l.tip = tooltipLayout(widths, l.tipRows, (l.valueChars + 0.5) * digit);
    return l.tip;
  };
  // The cursor line, the markers and the tooltip at lap percent x, all on the overlay's canvas.
  const paintHover = (x: number) => {
    const a = axes();
    if (!a) return hideHover();
    const X = toPixel(a.x, x);
    if (!(X >= 0)) return hideHover();
    const ctx = clearOverlay();
    if (!ctx) return hideHover();
    const l = live.current;
    const top = toPixel(a.y, l.yRange.max);
    const bottom = toPixel(a.y, l.yRange.min);
    ctx.fillStyle = l.palette.pointerLine;
    ctx.fillRect(X, Math.min(top, bottom), 1, Math.abs(bottom - top));
    ctx.lineWidth = MARKER.strokeWidth;
    ctx.globalAlpha = MARKER.opacity;
    const ls = l.lines;
    const values: string[] = [];
    // Where each line's marker is, in line order ("" for a hidden one).
    const placed: string[] = [];
    for (let i = 0; i < ls.length; i++) {
      const line = ls[i]!;
      const v = valueAt(line.data, x);
      values.push(formatTooltipValue(v));
      const Y = v === null || !Number.isFinite(v) ? null : toPixel(a.y, v);
      if (Y === null || !(Y >= 0)) {
        placed.push("");
        continue;
      }
      ctx.beginPath();
      ctx.arc(X, Y, MARKER.radius, 0, 2 * Math.PI);
      ctx.fillStyle = MARKER.fill;
      ctx.fill();
      ctx.strokeStyle = line.color;
      ctx.stroke();
      placed.push(`${X.toFixed(1)},${Y.toFixed(1)}`);
    }
    ctx.globalAlpha = 1;
    mark("markers", placed.join(" "));
    if (ls.length > 0) {
      const layout = tipLayout(ctx);
      const position = formatLapPosition(x, l.trackLength, 2);
      ctx.font = tipFont(500, l.family);
      const width = tooltipWidth(layout, ctx.measureText(position).width);
      const left = tooltipLeft(X, width, l.width);
      drawTooltip(ctx, layout, left, width, ls, position, values, {
        family: l.family,
        background: l.palette.tooltipBg,
        border: l.palette.tooltipBorder,
        text: l.palette.tooltipText,
      });
      mark("tooltip", tooltipText(position, ls, values));
      mark("tooltipBox", `${left.toFixed(1)},${TIP.top},${width.toFixed(1)},${layout.height}`);
    } else {
      mark("tooltip", "");
      mark("tooltipBox", "");
    }
    paintedAt.current = x;
    l.hoverShown = true;
  };
  const paintShared = () => {
    const x = chartHoverStore.state.x;
    if (insideWindow(x, live.current.window)) paintHover(x);
    else hideHover();
  };
  const valueUnderPointer = (px: number): number | null => {
    const chart = chartRef.current;
    const range = live.current.window;
    if (!chart || !(range[1] > range[0])) return null;
    const a = axes();
    const x = a
      ? fromPixel(a.x, px)
      : fractionToX(px, GRID.left, live.current.width - GRID.right, range);
    return x === null || !Number.isFinite(x) ? null : clampToRange(x, range);
  };
  const insidePlot = (px: number, py: number): boolean => {
    const a = axes();
    if (!a) return false;
    const [s, e] = live.current.window;
    const left = toPixel(a.x, s);
    const right = toPixel(a.x, e);
    const top = toPixel(a.y, live.current.yRange.max);
    const bottom = toPixel(a.y, live.current.yRange.min);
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
    chart.setOption(
      baseOptions(
        CHART_PALETTE[theme],
        live.current.xRange,
        xLabels,
        trackLength,
        () => live.current.window,
      ),
    );
    live.current.window = live.current.xRange;
    live.current.family = getComputedStyle(document.body).fontFamily;
    live.current.width = el.clientWidth;
    live.current.height = el.clientHeight;
    forgetAxes();
    // The chart is created outside React; its handlers and updates follow this state.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setCreated((n) => n + 1);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- creation is retried on height changes only
  }, [plotHeight]);

  useEffect(
    () => () => {
      const chart = chartRef.current;
      chartRef.current = null;
      live.current.hoverShown = true; // hide every part whatever was shown
      hideHover();
      if (!chart) return;
      try {
        chart.dispose();
      } catch (e) {
        console.error("[CompareChart] dispose 失败:", e);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs at removal only
    [],
  );

  // --- handlers, hover subscription and size observer, once created ---
  useEffect(() => {
    const chart = chartRef.current;
    const plot = plotRef.current;
    const hit = hitRef.current;
    if (!chart || !plot || !hit) return;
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
    const onMove = (e: MouseEvent) => {
      live.current.pointer = { x: e.offsetX, y: e.offsetY };
      if (!insidePlot(e.offsetX, e.offsetY)) {
        hideHover();
        cancelPublish();
        setHoverX(null);
        return;
      }
      const x = valueUnderPointer(e.offsetX);
      if (x === null) return hideHover();
      paintHover(x);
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
      hideHover();
      cancelPublish();
      setHoverX(null);
    };
    hit.addEventListener("mousemove", onMove);
    hit.addEventListener("mouseleave", onLeave);

    const refreshAfterMove = () => {
      if (refreshFrame) cancelAnimationFrame(refreshFrame);
      refreshFrame = requestAnimationFrame(() => {
        refreshFrame = 0;
        const hx = chartHoverStore.state.x;
        if (hx !== null) paintHover(hx);
      });
    };

    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = hit.getBoundingClientRect();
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
    hit.addEventListener("wheel", onWheel, { passive: false });

    const onDown = (e: MouseEvent) => {
      if (e.button !== 0) return;
      const w = live.current.window;
      if (!canPan(w)) return;
      const rect = hit.getBoundingClientRect();
      const a = toPixelX(w[0]);
      const b = toPixelX(w[1]);
      const width =
        a !== null && b !== null && b - a > 0 ? b - a : Math.max(1, chart.getWidth() - 60);
      pan = { x: e.clientX - rect.left, s: w[0], span: w[1] - w[0], width, active: false };
    };
    const onWindowMove = (e: MouseEvent) => {
      if (!pan) return;
      if ((e.buttons & 1) === 0) return endPan(e);
      const rect = hit.getBoundingClientRect();
      const dx = e.clientX - rect.left - pan.x;
      if (!pan.active && Math.abs(dx) < 3) return;
      if (!pan.active) {
        pan.active = true;
        hit.style.cursor = "grabbing";
      }
      const end = pan.s + pan.span;
      live.current.onRangeChange(panWindow([pan.s, end], dx, pan.width));
    };
    const endPan = (e: MouseEvent) => {
      if (!pan) return;
      const wasActive = pan.active;
      pan = null;
      if (!wasActive) return;
      hit.style.cursor = "";
      const rect = hit.getBoundingClientRect();
      const over =
        e.clientX >= rect.left &&
        e.clientX <= rect.right &&
        e.clientY >= rect.top &&
        e.clientY <= rect.bottom;
      if (over) refreshAfterMove();
    };
    hit.addEventListener("mousedown", onDown);
    window.addEventListener("mousemove", onWindowMove);
    window.addEventListener("mouseup", endPan);

    const sub = chartHoverStore.subscribe(paintShared);
    // Labels measured before the page's fonts arrived are measured again.
    const fontsLoaded = () => {
      live.current.tip = null;
    };
    document.fonts?.addEventListener("loadingdone", fontsLoaded);

    let observer: ResizeObserver | null = null;
    try {
      observer = new ResizeObserver(() => {
        if (!(plot.clientWidth > 0)) return;
        try {
          chart.resize();
          live.current.width = plot.clientWidth;
          live.current.height = plot.clientHeight;
          forgetAxes();
          if (live.current.hoverShown) paintShared();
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
      document.fonts?.removeEventListener("loadingdone", fontsLoaded);
      hit.removeEventListener("mousemove", onMove);
      hit.removeEventListener("mouseleave", onLeave);
      hit.removeEventListener("wheel", onWheel);
      hit.removeEventListener("mousedown", onDown);
      window.removeEventListener("mousemove", onWindowMove);
      window.removeEventListener("mouseup", endPan);
      if (pan?.active) hit.style.cursor = "";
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
      forgetAxes();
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
          yAxis: yAxisOption(readableFor(y, plotHeight, xLabels)),
        },
        { replaceMerge: ["series"] },
      );
      live.current.yRange = y;
      forgetAxes();
      markYLabels(readableFor(y, plotHeight, xLabels));
    } catch (e) {
      console.error("[CompareChart] 更新数据失败:", e);
    }
    live.current.hoverShown = true;
    hideHover();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the data and the theme
  }, [lines, yAxisMode, theme, created]);

  // --- the axes' labels follow the plot's height and the x labels (the series stay) ---
  const firstHeight = useRef(true);
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    if (firstHeight.current) {
      firstHeight.current = false;
      return;
    }
    const axis = readableFor(live.current.yRange, plotHeight, xLabels);
    try {
      chart.setOption({
        grid: { bottom: gridBottom(xLabels) },
        xAxis: {
          axisLabel: xAxisLabel(
            xLabels,
            CHART_PALETTE[theme],
            trackLength,
            () => live.current.window,
          ),
        },
        yAxis: yAxisOption(axis),
      });
      forgetAxes();
      markYLabels(axis);
      if (live.current.hoverShown) paintShared();
    } catch (e) {
      console.error("[CompareChart] 更新数据失败:", e);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the height and the x labels
  }, [plotHeight, created, xLabels, trackLength]);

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
        forgetAxes();
        // The cursor and markers stay on the shared position while the window moves under them.
        if (live.current.hoverShown) paintShared();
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the window asked for
  }, [xRange, zoomAnimate, created]);

  // --- hover coming from the track map (followed without rendering the chart) ---
  const mapHover = props.mapHover;
  useEffect(() => {
    if (!chartRef.current) return;
    const follow = (x: number | null) => {
      // Without a map hover the chart shows the shared position, as after a wheel zoom or a pan
      // with the pointer still over a chart: hiding here would undo the refresh that follows them
      // when the new window arrives after it.
      if (x === null) paintShared();
      else if (!insideWindow(x, live.current.xRange)) hideHover();
      // The map's hover reaches the shared position first, and the chart has painted it from
      // there already: a second drawing would only double the work of the move.
      else if (!(
        live.current.hoverShown &&
        chartHoverStore.state.x === x &&
        paintedAt.current === x
      ))
        paintHover(x);
    };
    follow(mapHover.state.x);
    const sub = mapHover.subscribe(({ x }) => follow(x));
    return () => sub.unsubscribe();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the map's hover and the window
  }, [mapHover, xRange, created]);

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
