// The shared hover position of the analysis page, in lap percent; null when nothing is hovered.

import { Store } from "@tanstack/react-store";

export const chartHoverStore = new Store<{ x: number | null }>({ x: null });

export function setHoverX(x: number | null): void {
  if (Object.is(chartHoverStore.state.x, x)) return;
  chartHoverStore.setState(() => ({ x }));
}

// A hover position that a chart follows: read it, and be told of each change.
export interface HoverSource {
  readonly state: { x: number | null };
  subscribe(listener: (state: { x: number | null }) => void): { unsubscribe: () => void };
}
