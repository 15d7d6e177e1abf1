// The resolved theme as the charts need it: the page is dark while the root element carries
// the class "dark".

import { useSyncExternalStore } from "react";

function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

const snapshot = () => (document.documentElement.classList.contains("dark") ? "dark" : "light");

export function useResolvedTheme(): "dark" | "light" {
  return useSyncExternalStore(subscribe, snapshot, () => "light");
}

export const CHART_PALETTE = {
  dark: {
    axisText: "#A0A8B0",
    axisLine: "rgba(120,130,150,0.3)",
    splitLine: "rgba(120,130,150,0.15)",
    tooltipBg: "rgba(15,18,24,0.92)",
    tooltipBorder: "rgba(120,130,150,0.3)",
    tooltipText: "#E6EDF3",
    pointerLine: "rgba(230,237,243,0.4)",
  },
  light: {
    axisText: "#4B5563",
    axisLine: "rgba(100,116,139,0.4)",
    splitLine: "rgba(100,116,139,0.18)",
    tooltipBg: "rgba(255,255,255,0.96)",
    tooltipBorder: "rgba(148,163,184,0.5)",
    tooltipText: "#1F2937",
    pointerLine: "rgba(31,41,55,0.45)",
  },
} as const;

export type ChartPalette = (typeof CHART_PALETTE)["dark"] | (typeof CHART_PALETTE)["light"];
