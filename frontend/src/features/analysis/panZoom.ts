// Pan and zoom pieces shared by the charts and the track map: the eased move of a window or a
// camera, and a drag that starts once the pointer has moved far enough.

import { easeOutCubic } from "./chartModel";

export const MOVE_MS = 300;

// Moves every number of `from` to the one of `to` over 300 ms (ease-out cubic), one step per
// animation frame, calling `apply` with each step; a step that answers false stops the move.
// Answers the function that stops it.
export function animateRange<T extends readonly number[]>(
  from: T,
  to: T,
  apply: (step: T) => boolean | void,
): () => void {
  const start = performance.now();
  let frame = 0;
  const step = (now: number) => {
    const p = Math.min(1, Math.max(0, (now - start) / MOVE_MS));
    const e = easeOutCubic(p);
    const next = from.map((f, i) => f + (to[i]! - f) * e) as unknown as T;
    if (apply(next) === false) {
      frame = 0;
      return;
    }
    frame = p < 1 ? requestAnimationFrame(step) : 0;
  };
  frame = requestAnimationFrame(step);
  return () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };
}
