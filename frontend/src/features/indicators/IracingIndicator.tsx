// Whether the core sees the simulator: a dot and a text at the left end of the status bar.

import { useStore } from "@tanstack/react-store";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { iracingLook } from "./indicatorModel";
import { iracingStore } from "./iracingStore";

const DOT = {
  connected: "bg-emerald-500 shadow-[0_0_6px_rgb(16_185_129/0.6)]",
  disconnected: "bg-muted-foreground/50",
  unsupported: "bg-muted-foreground/30",
} as const;

const TEXT_KEY = {
  connected: "iracing.connected",
  disconnected: "iracing.disconnected",
  unsupported: "iracing.unsupported",
} as const;

export function IracingIndicator() {
  const { t } = useTranslation();
  const look = useStore(iracingStore, iracingLook);
  const text = t(TEXT_KEY[look]);
  return (
    <div
      role="status"
      aria-label={text}
      data-testid="iracing-indicator"
      data-state={look}
      className="flex h-7 min-w-0 items-center gap-1.5 px-1.5 text-xs whitespace-nowrap text-muted-foreground"
    >
      <span className={cn("size-2 shrink-0 rounded-full", DOT[look])} />
      {/* Where the bar is short of room this text gives way first; the dot and the label stay. */}
      <span className="truncate">{text}</span>
    </div>
  );
}
