// A chart's frame: a fixed height (or flexible), a resize bar under the chart and the reorder
// handle of the list at its top-left corner.

import type { ReactNode } from "react";
import { useRef } from "react";
import { frameHeight } from "./chartModel";

export interface ChartFrameProps {
  height: number | null;
  onResize: (height: number) => void;
  onResizeEnd: () => void;
  label: string;
  dragHandle?: ReactNode;
  children: ReactNode;
}

export function ChartFrame({
  height,
  onResize,
  onResizeEnd,
  label,
  dragHandle,
  children,
}: ChartFrameProps) {
  const frameRef = useRef<HTMLDivElement>(null);
  const startDrag = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = frameRef.current?.getBoundingClientRect().height ?? height ?? 200;
    const previousCursor = document.documentElement.style.cursor;
    document.documentElement.style.cursor = "row-resize";
    const move = (ev: PointerEvent) => onResize(frameHeight(startHeight, startY, ev.clientY));
    const up = () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("pointerup", up);
      document.documentElement.style.cursor = previousCursor;
      onResizeEnd();
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("pointerup", up);
  };
  return (
    <div
      ref={frameRef}
      className="relative flex h-full min-h-[118px] flex-col"
      style={height === null ? { flex: "1 1 0" } : { height, flex: "none" }}
      data-frame-height={height ?? undefined}
    >
      {dragHandle && <div className="absolute top-0 left-0 z-10">{dragHandle}</div>}
      <div className="min-h-0 flex-1">{children}</div>
      <div
        role="separator"
        aria-orientation="horizontal"
        aria-label={label}
        title={label}
        onPointerDown={startDrag}
        className="group flex h-2 shrink-0 cursor-row-resize items-center justify-center"
      >
        <div className="h-1 w-12 rounded-full bg-border transition-colors group-hover:bg-primary group-active:bg-primary" />
      </div>
    </div>
  );
}
