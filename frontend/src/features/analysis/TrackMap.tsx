// The track map: every visible lap's GPS path turned to the track's north, the hovered or
// focused sector drawn over it, one dot per lap at the shared hover position, pan, wheel zoom,
// hover pick and click to focus a sector, with the sector bar under it.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { chartHoverStore } from "./chartHoverStore";
import { wheelUnits } from "./chartModel";
import { animateRange } from "./panZoom";
import type { LapSector } from "./sectors";
import {
  degenerateGps,
  dotIndex,
  DRAG_THRESHOLD,
  fitView,
  focusAndHoverRanges,
  insideRuns,
  measureViewport,
  pathText,
  pickPoint,
  projectLaps,
  screenToMap,
  wheelZoomView,
  type HoverHit,
  type MappedLap,
  type PctRange,
  type TrackLap,
  type View,
} from "./trackMapModel";

export interface TrackMapAreaProps {
  laps: TrackLap[];
  activeLapKey: string | null;
  sectors: LapSector[];
  focusedSector: number | null;
  mapNorthDeg: number | null;
  onFocusSector: (index: number | null) => void;
  onHoverTrackPoint: (pct: number | null) => void;
  // The charts' window when it is not the whole lap: marked on every path.
  windowRange?: PctRange | null;
  // The page has laps, but the driver has hidden every one.
  allHidden?: boolean;
}

export function TrackMapArea(props: TrackMapAreaProps) {
  const [hovered, setHovered] = useState<number | null>(null);
  const { focusRange, hoverRange } = focusAndHoverRanges(
    props.sectors,
    props.focusedSector,
    hovered,
  );
  return (
    <div className="flex min-h-[290px] flex-1 flex-col gap-2" data-testid="map-area">
      <div className="glass-panel min-h-0 flex-1 rounded-lg border border-border p-2">
        <TrackMapPanel
          windowRange={props.windowRange ?? null}
          allHidden={props.allHidden}
          laps={props.laps}
          activeLapKey={props.activeLapKey}
          focusRange={focusRange}
          hoverRange={hoverRange}
          mapNorthDeg={props.mapNorthDeg}
          sectors={props.sectors}
          onMapSelectSector={(i) => {
            if (i !== props.focusedSector) props.onFocusSector(i);
          }}
          onHoverTrackPoint={props.onHoverTrackPoint}
        />
      </div>
      <SectorBar
        sectors={props.sectors}
        focusedIndex={props.focusedSector}
        onFocus={props.onFocusSector}
        onHover={setHovered}
      />
    </div>
  );
}

export function SectorBar({
  sectors,
  focusedIndex,
  onFocus,
  onHover,
}: {
  sectors: LapSector[];
  focusedIndex: number | null;
  onFocus: (i: number | null) => void;
  onHover: (i: number | null) => void;
}) {
  const { t } = useTranslation();
  if (sectors.length === 0)
    return (
      <div className="flex h-9 items-center justify-center rounded-md border border-border text-xs text-muted-foreground">
        {t("analysis.noSectorData")}
      </div>
    );
  return (
    <div className="flex h-10 gap-1" onMouseLeave={() => onHover(null)} data-testid="sector-bar">
      {sectors.map((s) => {
        const focused = s.index === focusedIndex;
        return (
          <button
            key={s.index}
            type="button"
            aria-pressed={focused}
            title={t("analysis.focusSectorHint", { sector: s.name })}
            onMouseEnter={() => onHover(s.index)}
            onClick={() => onFocus(focused ? null : s.index)}
            style={{ flexGrow: Math.max(1, s.endPct - s.startPct), flexBasis: 0 }}
            className={cn(
              "min-w-0 rounded-md text-xs font-semibold transition-all duration-200 ease-out",
              focused
                ? "z-10 scale-110 bg-primary/20 text-primary"
                : "bg-muted text-muted-foreground hover:bg-primary/10",
              !focused && focusedIndex !== null && "opacity-50",
            )}
          >
            {s.name}
          </button>
        );
      })}
    </div>
  );
}

export interface TrackMapPanelProps {
  laps: TrackLap[];
  activeLapKey: string | null;
  focusRange: PctRange | null;
  hoverRange: PctRange | null;
  mapNorthDeg: number | null;
  sectors: LapSector[];
  onMapSelectSector: (index: number) => void;
  onHoverTrackPoint: (pct: number | null) => void;
  windowRange?: PctRange | null;
  allHidden?: boolean;
}

export function TrackMapPanel(props: TrackMapPanelProps) {
  const { t } = useTranslation();
  const { laps, mapNorthDeg } = props;
  const mapped = useMemo(() => projectLaps(laps, mapNorthDeg), [laps, mapNorthDeg]);
  if (laps.length === 0)
    return (
      <Empty text={t(props.allHidden ? "analysis.allLapsHidden" : "analysis.selectLapsFirst")} />
    );
  if (degenerateGps(laps)) return <Empty text={t("analysis.noGpsTrack")} />;
  return <MapDrawing {...props} mapped={mapped} />;
}

function Empty({ text }: { text: string }) {
  return (
    <div className="flex h-full items-center justify-center text-xs text-muted-foreground">
      {text}
    </div>
  );
}

function MapDrawing(props: TrackMapPanelProps & { mapped: MappedLap[] }) {
  const { mapped, activeLapKey } = props;
  const svgRef = useRef<SVGSVGElement>(null);
  const groupRef = useRef<SVGGElement>(null);
  const dotsGroupRef = useRef<SVGGElement>(null);
  const viewRef = useRef<View>({ zoom: 1, x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  // The hover point is moved by attribute writes: a move over the map renders nothing.
  const hoverPtRef = useRef<SVGGElement>(null);
  const [dragging, setDragging] = useState(false);
  // Stops the running camera move, when one runs.
  const anim = useRef<(() => void) | null>(null);
  const hoverFrame = useRef(0);
  const pendingPos = useRef<{ x: number; y: number } | null>(null);
  const dragRef = useRef<{
    x: number;
    y: number;
    lastX: number;
    lastY: number;
    active: boolean;
  } | null>(null);
  const dragged = useRef(false);
  const live = useRef(props);
  useLayoutEffect(() => {
    live.current = props;
  });
  const hoverRef = useRef<HoverHit | null>(null);

  const applyView = (v: View) => {
    viewRef.current = v;
    const transform = `translate(${v.x}, ${v.y}) scale(${v.zoom})`;
    groupRef.current?.setAttribute("transform", transform);
    dotsGroupRef.current?.setAttribute("transform", transform);
  };
  const getViewport = () => {
    const r = svgRef.current?.getBoundingClientRect();
    return r ? measureViewport(r) : null;
  };
  const cancelAnim = () => {
    anim.current?.();
    anim.current = null;
  };
  const animateTo = (target: View) => {
    cancelAnim();
    const from = viewRef.current;
    anim.current = animateRange(
      [from.zoom, from.x, from.y],
      [target.zoom, target.x, target.y],
      ([zoom, x, y]) => applyView({ zoom: zoom!, x: x!, y: y! }),
    );
  };

  // Camera fit: on the focus range (by its ends) and on the laps (by key and point count).
  const lapsSignature = mapped.map((l) => `${l.key}#${l.path.length}`).join("|");
  const fs = props.focusRange?.startPct;
  const fe = props.focusRange?.endPct;
  useEffect(() => {
    if (fs !== undefined && fe !== undefined) {
      const vp = getViewport();
      if (!vp) return;
      const v = fitView(live.current.mapped, fs, fe, vp);
      if (!v) return;
      setZoom(v.zoom);
      animateTo(v);
    } else {
      setZoom(1);
      animateTo({ zoom: 1, x: 0, y: 0 });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the camera follows these two only
  }, [fs, fe, lapsSignature]);

  useEffect(
    () => () => {
      cancelAnim();
      if (hoverFrame.current) cancelAnimationFrame(hoverFrame.current);
    },
    [],
  );

  const setHover = (hit: HoverHit | null) => {
    const cur = hoverRef.current;
    if (
      (cur === null && hit === null) ||
      (cur && hit && cur.lapKey === hit.lapKey && cur.idx === hit.idx)
    )
      return;
    hoverRef.current = hit;
    const pt = hoverPtRef.current;
    if (pt) {
      if (hit) {
        for (const c of Array.from(pt.children)) {
          c.setAttribute("cx", String(hit.x));
          c.setAttribute("cy", String(hit.y));
        }
        pt.style.display = "";
      } else pt.style.display = "none";
    }
    live.current.onHoverTrackPoint(hit ? hit.pct : null);
  };
  const pick = (clientX: number, clientY: number): HoverHit | null => {
    const vp = getViewport();
    if (!vp || live.current.mapped.length === 0) return null;
    const v = viewRef.current;
    const pt = screenToMap(vp, v, clientX, clientY);
    return pickPoint(live.current.mapped, live.current.sectors, pt, vp.sd * v.zoom);
  };

  // Wheel zoom about the pointer.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      cancelAnim();
      const vp = getViewport();
      if (!vp) return;
      const next = wheelZoomView(
        viewRef.current,
        vp,
        e.clientX - vp.left,
        e.clientY - vp.top,
        wheelUnits(e.deltaY, e.deltaMode),
      );
      if (!next) return;
      applyView(next);
      setZoom(next.zoom);
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, []);

  // Pan: armed on press, followed anywhere in the window.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_THRESHOLD) return;
        d.active = true;
        dragged.current = true;
        setDragging(true);
        setHover(null);
      }
      const vp = getViewport();
      if (!vp) return;
      cancelAnim();
      const v = viewRef.current;
      applyView({
        zoom: v.zoom,
        x: v.x + (e.clientX - d.lastX) / vp.sd,
        y: v.y + (e.clientY - d.lastY) / vp.sd,
      });
      d.lastX = e.clientX;
      d.lastY = e.clientY;
    };
    const up = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      dragRef.current = null;
      if (d.active) {
        setDragging(false);
        setHover(pick(e.clientX, e.clientY));
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- handlers read live values
  }, []);

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    if (hoverFrame.current) cancelAnimationFrame(hoverFrame.current);
    hoverFrame.current = 0;
    pendingPos.current = null;
    dragRef.current = {
      x: e.clientX,
      y: e.clientY,
      lastX: e.clientX,
      lastY: e.clientY,
      active: false,
    };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (dragRef.current) return;
    pendingPos.current = { x: e.clientX, y: e.clientY };
    if (hoverFrame.current) return;
    hoverFrame.current = requestAnimationFrame(() => {
      hoverFrame.current = 0;
      const p = pendingPos.current;
      pendingPos.current = null;
      if (p) setHover(pick(p.x, p.y));
    });
  };
  const onPointerLeave = () => {
    if (hoverFrame.current) cancelAnimationFrame(hoverFrame.current);
    hoverFrame.current = 0;
    pendingPos.current = null;
    if (!dragRef.current) setHover(null);
  };
  const onClick = (e: React.MouseEvent) => {
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    const hit = pick(e.clientX, e.clientY);
    if (hit) props.onMapSelectSector(hit.sectorIndex);
  };

  const z = Math.max(0.001, zoom);
  // The moving dots lie in a drawing of their own over the paths, on a layer of its own: a hover
  // then repaints a few circles, not every lap's path under them.
  return (
    <div className="relative h-full w-full">
      <svg
        ref={svgRef}
        viewBox="0 0 1000 1000"
        preserveAspectRatio="xMidYMid meet"
        className={cn(
          "h-full w-full touch-none select-none",
          dragging ? "cursor-grabbing" : "cursor-crosshair",
        )}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerLeave={onPointerLeave}
        onClick={onClick}
        data-testid="track-map"
      >
        <g ref={groupRef} transform="translate(0, 0) scale(1)">
          <LapPaths mapped={mapped} range={props.hoverRange ?? props.focusRange} />
          {!props.hoverRange && !props.focusRange && props.windowRange && (
            <WindowRuns mapped={mapped} range={props.windowRange} />
          )}
        </g>
      </svg>
      <svg
        viewBox="0 0 1000 1000"
        preserveAspectRatio="xMidYMid meet"
        className="pointer-events-none absolute inset-0 h-full w-full"
        style={{ willChange: "transform", contain: "strict" }}
      >
        <g ref={dotsGroupRef} transform="translate(0, 0) scale(1)">
          <HoverDots mapped={mapped} activeLapKey={activeLapKey} zoom={z} />
          {/* Placed and shown by the hover (the centre written there, not here). */}
          <g
            ref={hoverPtRef}
            pointerEvents="none"
            style={{ display: "none" }}
            data-testid="map-hover-point"
          >
            <circle
              r={7 / z}
              fill="#fff"
              stroke="#1E88E5"
              strokeWidth={2.5}
              vectorEffect="non-scaling-stroke"
            />
            <circle r={2.5 / z} fill="#1E88E5" />
          </g>
        </g>
      </svg>
    </div>
  );
}

// Drawn again only when the laps or the highlighted range change, not with the hover point.
const LapPaths = memo(function LapPaths({
  mapped,
  range,
}: {
  mapped: MappedLap[];
  range: PctRange | null;
}) {
  // The last range stays drawn for 200 ms while it fades out.
  const [fading, setFading] = useState<PctRange | null>(null);
  const [lastRange, setLastRange] = useState<PctRange | null>(range);
  if (range !== lastRange) {
    if (range === null && lastRange !== null) setFading(lastRange);
    else if (range !== null) setFading(null);
    setLastRange(range);
  }
  useEffect(() => {
    if (!fading) return;
    const timer = setTimeout(() => setFading(null), 200);
    return () => clearTimeout(timer);
  }, [fading]);
  const texts = useMemo(() => mapped.map((l) => pathText(l.path)), [mapped]);
  const shown = range ?? fading;
  const rangeKey = shown ? `${shown.startPct}-${shown.endPct}` : "none";
  return (
    <>
      {mapped.map((l, i) => (
        <polyline
          key={l.key}
          points={texts[i]}
          fill="none"
          stroke={l.color}
          strokeLinejoin="round"
          strokeLinecap="round"
          vectorEffect="non-scaling-stroke"
          strokeWidth={range ? 1.25 : 2}
          opacity={range ? 0.5 : 0.8}
          style={{ transition: "opacity 200ms ease-out" }}
          data-lap={l.key}
        />
      ))}
      {shown && (
        <g
          key={rangeKey}
          pointerEvents="none"
          className={
            range
              ? "animate-[gl-fade-in_200ms_ease-out]"
              : "animate-[gl-fade-out_200ms_ease-out_forwards]"
          }
          data-highlight={rangeKey}
        >
          {mapped.map((l) =>
            insideRuns(l, shown).map((run, j) => (
              <polyline
                key={`${l.key}-${j}`}
                points={pathText(run)}
                fill="none"
                stroke={l.color}
                strokeWidth={3.5}
                opacity={0.5}
                strokeLinejoin="round"
                strokeLinecap="round"
                vectorEffect="non-scaling-stroke"
              />
            )),
          )}
        </g>
      )}
    </>
  );
});

// The part of each lap the charts show while they are zoomed in: drawn over the path in the
// lap's colour, so the driver can place a zoomed chart on the lap.
const WindowRuns = memo(function WindowRuns({
  mapped,
  range,
}: {
  mapped: MappedLap[];
  range: PctRange;
}) {
  return (
    <g
      pointerEvents="none"
      data-testid="map-window"
      data-range={`${range.startPct}-${range.endPct}`}
    >
      {mapped.map((l) =>
        insideRuns(l, range).map((run, j) => (
          <polyline
            key={`${l.key}-${j}`}
            points={pathText(run)}
            fill="none"
            stroke={l.color}
            strokeWidth={4}
            opacity={0.55}
            strokeLinejoin="round"
            strokeLinecap="round"
            vectorEffect="non-scaling-stroke"
          />
        )),
      )}
    </g>
  );
});

// One dot per lap at the shared hover position. The dots are moved by attribute writes when the
// position changes; React draws them again only with the laps, the active lap or the zoom.
function HoverDots({
  mapped,
  activeLapKey,
  zoom,
}: {
  mapped: MappedLap[];
  activeLapKey: string | null;
  zoom: number;
}) {
  const groupRef = useRef<SVGGElement>(null);
  useEffect(() => {
    const place = (x: number | null) => {
      const group = groupRef.current;
      if (!group) return;
      if (x === null) {
        if (group.style.display !== "none") group.style.display = "none";
        return;
      }
      const dots = group.children;
      mapped.forEach((l, i) => {
        const dot = dots[i] as SVGCircleElement | undefined;
        if (!dot) return;
        const idx = dotIndex(l.pcts, x, l.path.length);
        if (idx === null) {
          if (dot.style.display !== "none") dot.style.display = "none";
          return;
        }
        const p = l.path[idx]!;
        const cx = String(p.x);
        const cy = String(p.y);
        if (dot.getAttribute("cx") !== cx) dot.setAttribute("cx", cx);
        if (dot.getAttribute("cy") !== cy) dot.setAttribute("cy", cy);
        if (dot.style.display !== "") dot.style.display = "";
      });
      if (group.style.display !== "") group.style.display = "";
    };
    place(chartHoverStore.state.x);
    const sub = chartHoverStore.subscribe(({ x }) => place(x));
    return () => sub.unsubscribe();
  }, [mapped]);
  return (
    <g ref={groupRef} pointerEvents="none" data-testid="map-hover-dots" style={{ display: "none" }}>
      {mapped.map((l) => {
        const main = l.key === activeLapKey;
        return (
          <circle
            key={l.key}
            data-lap={l.key}
            r={(main ? 6 : 4.5) / zoom}
            fill={l.color}
            stroke={main ? "#1E88E5" : l.color}
            strokeWidth={main ? 2 : 1}
            opacity={main ? 1 : 0.65}
            vectorEffect="non-scaling-stroke"
            style={{ display: "none" }}
          />
        );
      })}
    </g>
  );
}
