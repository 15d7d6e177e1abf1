// The drawing of one analysis chart, in plain TypeScript: the chart library's instance with its
// options, series, axes and window, and the hover (cursor line, markers, tooltip) on the overlay
// canvas, with the pointer, wheel and drag handlers. The chart component makes one when its plot
// has a size and hands it what changes; the controller never renders.

import { LineChart } from "echarts/charts";
import { DataZoomInsideComponent, GridComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { chartHoverStore, setHoverX, type HoverSource } from "./chartHoverStore";
import {
  axisLabelValues,
  canPan,
  clampToRange,
  DEFAULT_LINE_WIDTH,
  formatLapPosition,
  formatTooltipValue,
  fractionToX,
  fromPixel,
  GRID,
  GRID_BOTTOM_BARE,
  insideWindow,
  interleaved,
  panWindow,
  pixelMap,
  readableAxis,
  sameRange,
  toPixel,
  tooltipLeft,
  valueAt,
  wheelUnits,
  xLabelDigits,
  yAxisRange,
  zoomWindow,
  type ChartLine,
  type PixelMap,
  type XRange,
  type YAxisMode,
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
import { animateRange } from "./panZoom";
import type { ChartPalette } from "./theme";

echarts.use([LineChart, GridComponent, DataZoomInsideComponent, CanvasRenderer]);

// The hover marker of a line: a white dot ringed in the line's colour.
const MARKER = { radius: 3.4, strokeWidth: 1.6, fill: "#ffffff", opacity: 0.95 };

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

// What the chart shows, as the component last gave it.
export interface ChartInputs {
  lines: ChartLine[];
  xRange: XRange;
  onRangeChange: (range: XRange) => void;
  trackLength: number | null;
  palette: ChartPalette;
  tipRows: number; // rows per tooltip column
  valueChars: number; // characters of the widest tooltip value
}

export type ChartController = ReturnType<typeof createChartController>;

// Makes the chart in `plot` (which has a size), with its handlers on `hit`. Throws when the chart
// library cannot make it.
export function createChartController(
  plot: HTMLDivElement,
  hit: HTMLDivElement,
  inputs: ChartInputs,
  yAxisMode: YAxisMode,
  xLabels: boolean,
) {
  const chart = echarts.init(plot, null, { renderer: "canvas" });
  let overlay: HTMLCanvasElement | null = null;
  // The lap percent the hover was last painted at (with the window and size of that moment).
  let paintedAt: number | null = null;
  // Values the handlers read at the time they run.
  const live = {
    ...inputs,
    window: inputs.xRange as XRange,
    yRange: yAxisRange(inputs.lines, yAxisMode) as YRange,
    pointer: null as { x: number; y: number } | null,
    // Pixel maps of both axes; null until taken again after a change of window, y range or size.
    axes: null as { x: PixelMap; y: PixelMap } | null,
    width: plot.clientWidth, // the plot's width in pixels
    height: plot.clientHeight, // the plot's height in pixels
    // The tooltip's columns for these lines and rows; null until measured again.
    tip: null as TooltipLayout | null,
    family: getComputedStyle(document.body).fontFamily,
    hoverShown: false,
  };
  chart.setOption(
    baseOptions(inputs.palette, inputs.xRange, xLabels, inputs.trackLength, () => live.window),
  );

  // --- helpers over the live chart ---
  const axes = (): { x: PixelMap; y: PixelMap } | null => {
    const l = live;
    if (l.axes) return l.axes;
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
    live.axes = null;
    paintedAt = null;
  };
  const toPixelX = (x: number): number | null => {
    const a = axes();
    return a ? toPixel(a.x, x) : null;
  };
  // The overlay's drawing context, cleared, its bitmap matching the plot's size in device pixels.
  const clearOverlay = (): CanvasRenderingContext2D | null => {
    const canvas = overlay;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return null;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(live.width * ratio));
    const h = Math.max(1, Math.round(live.height * ratio));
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
    const box = plot.parentElement;
    if (!box) return;
    try {
      box.dataset.yLabels = axisLabelValues(axis)
        .map((v) => chart.convertToPixel({ yAxisIndex: 0 }, v).toFixed(1))
        .join(" ");
    } catch {
      box.dataset.yLabels = "";
    }
  };
  // What the overlay shows, kept on the canvas for whoever needs to know (written when changed).
  const mark = (name: "markers" | "tooltip" | "tooltipBox", value: string) => {
    const canvas = overlay;
    if (canvas && canvas.dataset[name] !== value) canvas.dataset[name] = value;
  };
  const hideHover = () => {
    if (!live.hoverShown) return;
    live.hoverShown = false;
    clearOverlay();
    mark("markers", "");
    mark("tooltip", "");
    mark("tooltipBox", "");
  };
  // The tooltip's columns, measured once for the current lines and rows.
  const tipLayout = (ctx: CanvasRenderingContext2D): TooltipLayout => {
    const l = live;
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
    const l = live;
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
    paintedAt = x;
    l.hoverShown = true;
  };
  const paintShared = () => {
    const x = chartHoverStore.state.x;
    if (insideWindow(x, live.window)) paintHover(x);
    else hideHover();
  };
  const valueUnderPointer = (px: number): number | null => {
    const range = live.window;
    if (!(range[1] > range[0])) return null;
    const a = axes();
    const x = a ? fromPixel(a.x, px) : fractionToX(px, GRID.left, live.width - GRID.right, range);
    return x === null || !Number.isFinite(x) ? null : clampToRange(x, range);
  };
  const insidePlot = (px: number, py: number): boolean => {
    const a = axes();
    if (!a) return false;
    const [s, e] = live.window;
    const left = toPixel(a.x, s);
    const right = toPixel(a.x, e);
    const top = toPixel(a.y, live.yRange.max);
    const bottom = toPixel(a.y, live.yRange.min);
    return px >= left - 1 && px <= right + 1 && py >= top - 1 && py <= bottom + 1;
  };

  // --- handlers, hover subscription and size observer ---
  const install = (): (() => void) => {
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
      live.pointer = { x: e.offsetX, y: e.offsetY };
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
      live.pointer = null;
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
      live.pointer = { x: e.clientX - rect.left, y: e.clientY - rect.top };
      wheelDelta += wheelUnits(e.deltaY, e.deltaMode);
      if (wheelFrame) return;
      wheelFrame = requestAnimationFrame(() => {
        wheelFrame = 0;
        const n = wheelDelta;
        wheelDelta = 0;
        const p = live.pointer;
        if (!p || n === 0) return;
        const anchor = valueUnderPointer(p.x);
        if (anchor === null) return;
        const next = zoomWindow(live.window, anchor, n);
        if (!next) return;
        live.onRangeChange(next);
        refreshAfterMove();
      });
    };
    hit.addEventListener("wheel", onWheel, { passive: false });

    const onDown = (e: MouseEvent) => {
      if (e.button !== 0) return;
      const w = live.window;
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
      live.onRangeChange(panWindow([pan.s, end], dx, pan.width));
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
      live.tip = null;
    };
    document.fonts?.addEventListener("loadingdone", fontsLoaded);

    let observer: ResizeObserver | null = null;
    try {
      observer = new ResizeObserver(() => {
        if (!(plot.clientWidth > 0)) return;
        try {
          chart.resize();
          live.width = plot.clientWidth;
          live.height = plot.clientHeight;
          forgetAxes();
          if (live.hoverShown) paintShared();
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
  };

  // --- what the component hands on ---
  let stopWindow: (() => void) | null = null;
  return {
    install,
    // The canvas the hover is drawn on, once mounted.
    setOverlay(canvas: HTMLCanvasElement | null) {
      overlay = canvas;
    },
    // The component's latest inputs, read by the handlers when they run.
    sync(next: ChartInputs) {
      if (
        live.lines !== next.lines ||
        live.tipRows !== next.tipRows ||
        live.valueChars !== next.valueChars
      )
        live.tip = null;
      Object.assign(live, next);
    },
    // The plot's height changed.
    resize() {
      try {
        chart.resize();
        forgetAxes();
      } catch (e) {
        console.error("[CompareChart] resize 失败:", e);
      }
    },
    // The theme changed after creation.
    applyTheme(p: ChartPalette) {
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
    },
    // New lines (or mode or theme): the series replaced, the y axis worked out again.
    setData(lines: readonly ChartLine[], mode: YAxisMode, plotHeight: number, labels: boolean) {
      const y = yAxisRange(lines, mode);
      try {
        chart.setOption(
          {
            series: seriesOf(lines),
            xAxis: { max: 100 },
            yAxis: yAxisOption(readableFor(y, plotHeight, labels)),
          },
          { replaceMerge: ["series"] },
        );
        live.yRange = y;
        forgetAxes();
        markYLabels(readableFor(y, plotHeight, labels));
      } catch (e) {
        console.error("[CompareChart] 更新数据失败:", e);
      }
      live.hoverShown = true;
      hideHover();
    },
    // The axes' labels for a new plot height or x labels (the series stay).
    relabel(plotHeight: number, labels: boolean, trackLength: number | null, p: ChartPalette) {
      const axis = readableFor(live.yRange, plotHeight, labels);
      try {
        chart.setOption({
          grid: { bottom: gridBottom(labels) },
          xAxis: { axisLabel: xAxisLabel(labels, p, trackLength, () => live.window) },
          yAxis: yAxisOption(axis),
        });
        forgetAxes();
        markYLabels(axis);
        if (live.hoverShown) paintShared();
      } catch (e) {
        console.error("[CompareChart] 更新数据失败:", e);
      }
    },
    // Shows the window asked for, at once or moving there; a newer window stops the move.
    showWindow(xRange: XRange, animate: boolean) {
      if (!(xRange[1] > xRange[0])) return;
      const from = live.window;
      if (sameRange(from, xRange)) return;
      stopWindow?.();
      stopWindow = null;
      const apply = (w: XRange, text: string): boolean => {
        try {
          chart.setOption({ dataZoom: [{ startValue: w[0], endValue: w[1] }] });
          live.window = w;
          forgetAxes();
          // The cursor and markers stay on the shared position while the window moves under them.
          if (live.hoverShown) paintShared();
          return true;
        } catch (e) {
          console.error(text, e);
          return false;
        }
      };
      if (!animate) {
        apply(xRange, "[CompareChart] dataZoom 立即缩放失败:");
        return;
      }
      stopWindow = animateRange(from, xRange, (w) => apply(w, "[CompareChart] dataZoom 动画失败:"));
    },
    stopWindow() {
      stopWindow?.();
      stopWindow = null;
    },
    // Follows the track map's hover position (and shows it again when the window changes).
    followMap(mapHover: HoverSource): () => void {
      const follow = (x: number | null) => {
        // Without a map hover the chart shows the shared position, as after a wheel zoom or a
        // pan with the pointer still over a chart: hiding here would undo the refresh that
        // follows them when the new window arrives after it.
        if (x === null) paintShared();
        else if (!insideWindow(x, live.xRange)) hideHover();
        // The map's hover reaches the shared position first, and the chart has painted it from
        // there already: a second drawing would only double the work of the move.
        else if (!(live.hoverShown && chartHoverStore.state.x === x && paintedAt === x))
          paintHover(x);
      };
      follow(mapHover.state.x);
      const sub = mapHover.subscribe(({ x }) => follow(x));
      return () => sub.unsubscribe();
    },
    dispose() {
      stopWindow?.();
      stopWindow = null;
      live.hoverShown = true; // hide every part whatever was shown
      hideHover();
      try {
        chart.dispose();
      } catch (e) {
        console.error("[CompareChart] dispose 失败:", e);
      }
    },
  };
}
