// The library's sources: local files, the user's cloud lists, teams and followed drivers.

import { useSelector } from "@tanstack/react-store";
import { Bookmark, HardDrive, Star, User, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { libraryStore, selectLibrarySource, type LibrarySource } from "./libraryStore";

export const PANEL_WIDTH_DEFAULT = 208;
export const PANEL_WIDTH_MIN = 180;
export const PANEL_WIDTH_MAX = 320;

export function clampPanelWidth(width: number): number {
  return Math.min(PANEL_WIDTH_MAX, Math.max(PANEL_WIDTH_MIN, width));
}

const PLAIN: {
  kind: "local" | "mine" | "favorites" | "favoriteLaps";
  icon: LucideIcon;
  text: string;
}[] = [
  { kind: "local", icon: HardDrive, text: "library.local" },
  { kind: "mine", icon: User, text: "library.myTelemetry" },
  { kind: "favorites", icon: Star, text: "library.favorites" },
  { kind: "favoriteLaps", icon: Bookmark, text: "library.favoritesLaps" },
];

export function SourceEntry({
  icon: Icon,
  text,
  active,
  onSelect,
}: {
  icon: LucideIcon;
  text: string;
  active: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onSelect}
      className={cn(
        "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
        active ? "bg-primary/10 text-primary" : "hover:bg-accent",
      )}
    >
      <Icon className="size-4 shrink-0" />
      <span className="truncate">{text}</span>
    </button>
  );
}

export function SourcesPanel() {
  const { t } = useTranslation();
  const source = useSelector(libraryStore, (s) => s.source);
  return (
    <div className="flex h-full min-h-0 flex-col gap-2 p-2">
      <div className="px-2 text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
        {t("library.sources")}
      </div>
      <nav className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto">
        {PLAIN.map((e) => (
          <SourceEntry
            key={e.kind}
            icon={e.icon}
            text={t(e.text)}
            active={source.kind === e.kind}
            onSelect={() => selectLibrarySource({ kind: e.kind } as LibrarySource)}
          />
        ))}
      </nav>
    </div>
  );
}
