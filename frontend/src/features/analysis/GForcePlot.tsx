// Lateral against longitudinal acceleration of every shown lap at the shared hover position.
// The dots are moved directly on each hover change; nothing else is drawn again.

import { useEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { chartHoverStore } from "./chartHoverStore";
import { dotPosition, G_RADIUS, gForceScale, nearestSample, type GForceLap } from "./gforce";

export function GForcePlot({ laps, className }: { laps: GForceLap[]; className?: string }) {
  const { t } = useTranslation();
  const scale = useMemo(() => gForceScale(laps), [laps]);
  const dotsRef = useRef<SVGGElement>(null);

  useEffect(() => {
    // Only what changed is written: every write restyles and lays out the dot again.
    const set = (dot: Element, name: string, value: string) => {
      if (dot.getAttribute(name) !== value) dot.setAttribute(name, value);
    };
    const place = (x: number | null) => {
      const dots = dotsRef.current?.children;
      if (!dots) return;
      laps.forEach((lap, i) => {
        const dot = dots[i];
        if (!dot) return;
        const idx = x === null || !Number.isFinite(x) ? null : nearestSample(lap.pct, x);
        if (idx === null) {
          set(dot, "opacity", "0");
          return;
        }
        const { cx, cy } = dotPosition(lap, idx, scale.k);
        set(dot, "cx", cx);
        set(dot, "cy", cy);
        set(dot, "opacity", "1");
      });
    };
    place(chartHoverStore.state.x);
    const sub = chartHoverStore.subscribe(({ x }) => place(x));
    return () => sub.unsubscribe();
  }, [laps, scale]);

  if (laps.length === 0 || scale.peak < 0.01) return null;
  return (
    <div
      className={cn(
        "glass-panel flex shrink-0 flex-col gap-1 rounded-lg border border-border p-2",
        className,
      )}
      data-testid="gforce"
    >
      <h3 className="text-lg font-semibold">{t("analysis.gForce")}</h3>
      <div className="relative aspect-square w-full">
        <svg
          viewBox="0 0 100 100"
          role="img"
          aria-label={t("analysis.gForce")}
          className="absolute inset-0 h-full w-full"
          style={{ contain: "strict" }}
        >
          <circle
            cx={50}
            cy={50}
            r={G_RADIUS}
            fill="none"
            stroke="var(--color-border)"
            strokeWidth={0.6}
          />
          {scale.rings.map((g) => (
            <circle
              key={g}
              cx={50}
              cy={50}
              r={g * scale.k}
              fill="none"
              stroke="color-mix(in srgb, var(--color-border) 60%, transparent)"
              strokeWidth={0.5}
              strokeDasharray="1.5 1.5"
            />
          ))}
          <line x1={8} y1={50} x2={92} y2={50} stroke="var(--color-border)" strokeWidth={0.6} />
          <line x1={50} y1={8} x2={50} y2={92} stroke="var(--color-border)" strokeWidth={0.6} />
          <g ref={dotsRef}>
            {laps.map((l) => (
              <circle
                key={l.key}
                cx={50}
                cy={50}
                r={2.8}
                fill={l.color}
                stroke="#ffffff"
                strokeWidth={0.8}
                opacity={0}
              />
            ))}
          </g>
          <text x={99} y={99} textAnchor="end" fontSize={7} fill="var(--color-muted-foreground)">
            {t("analysis.gLateral")}
          </text>
          <text x={1} y={8} fontSize={7} fill="var(--color-muted-foreground)">
            {t("analysis.gLongitudinal")}
          </text>
        </svg>
      </div>
    </div>
  );
}
