// The short flight of a lap pill from the pressed Analyze button to the analyzer's entry.

import { analyzerFlyTarget } from "../analyzer";

function centre(el: Element): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// `lapNumber` is the zero-based lap number: the row labelled Lap 6 flies as L5.
export function flyToAnalyzer(from: HTMLElement, lapNumber: number): Animation | null {
  const target = analyzerFlyTarget;
  if (!target) return null;
  const start = centre(from);
  const end = centre(target);
  const pill = document.createElement("div");
  pill.textContent = `L${lapNumber}`;
  Object.assign(pill.style, {
    position: "fixed",
    left: `${start.x}px`,
    top: `${start.y}px`,
    transform: "translate(-50%, -50%)",
    zIndex: "9999",
    pointerEvents: "none",
    padding: "2px 8px",
    borderRadius: "9999px",
    background: "hsl(210 88% 51%)",
    color: "white",
    fontSize: "10px",
    fontWeight: "600",
    lineHeight: "16px",
    whiteSpace: "nowrap",
    boxShadow: "0 2px 8px rgb(0 0 0 / 0.4)",
  });
  document.body.appendChild(pill);
  if (typeof pill.animate !== "function") {
    pill.remove();
    return null;
  }
  const dx = end.x - start.x;
  const dy = end.y - start.y;
  const animation = pill.animate(
    [
      { transform: "translate(-50%, -50%) scale(1)", opacity: 1 },
      { transform: "translate(-50%, calc(-50% - 10px)) scale(1.18)", opacity: 1, offset: 0.35 },
      {
        transform: `translate(calc(-50% + ${dx}px), calc(-50% + ${dy}px)) scale(0.25)`,
        opacity: 0.55,
      },
    ],
    { duration: 480, easing: "cubic-bezier(0.22, 0.61, 0.36, 1)" },
  );
  const done = () => pill.remove();
  animation.onfinish = done;
  animation.oncancel = done;
  return animation;
}
