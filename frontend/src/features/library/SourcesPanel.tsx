// The library's sources: local files, the user's cloud lists, teams and followed drivers.

import { useSelector } from "@tanstack/react-store";
import {
  Bookmark,
  ChevronDown,
  ChevronRight,
  Crown,
  HardDrive,
  Heart,
  Star,
  User,
  Users,
  type LucideIcon,
} from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { sessionStore } from "../../services/session";
import { cn } from "../../ui/cn";
import { errorText } from "./LocalLibraryPane";
import { libraryStore, selectLibrarySource, type LibrarySource } from "./libraryStore";
import {
  badgeLetter,
  driverName,
  loadFollowedDrivers,
  loadTeams,
  type FollowedDriver,
  type TeamSummary,
} from "./people";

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

function GroupHeader({
  icon: Icon,
  text,
  open,
  count,
  active,
  onToggle,
}: {
  icon: LucideIcon;
  text: string;
  open: boolean;
  count: number;
  active: boolean;
  onToggle: () => void;
}) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <button
      type="button"
      aria-expanded={open}
      onClick={onToggle}
      className={cn(
        "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
        active ? "bg-primary/10 text-primary" : "hover:bg-accent",
      )}
    >
      <Chevron className="size-3.5 shrink-0 text-muted-foreground" />
      <Icon className="size-4 shrink-0" />
      {/* Wraps rather than cut: with its count badge a long name does not fit the default width. */}
      <span
        className="min-w-0 flex-1 leading-snug break-words"
        title={text}
        data-testid="group-name"
      >
        {text}
      </span>
      {count > 0 && (
        <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-muted text-[10px] text-muted-foreground">
          {count}
        </span>
      )}
    </button>
  );
}

function GroupBody({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className="ml-4 flex flex-col gap-0.5 border-l border-border pl-2" data-testid={testId}>
      {children}
    </div>
  );
}

function Note({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("px-2 py-1 text-xs text-muted-foreground", className)}>{children}</div>;
}

function TeamsGroup({ source }: { source: LibrarySource }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [teams, setTeams] = useState<TeamSummary[]>([]);
  const [loading, setLoading] = useState(false);

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next) return;
    if (!sessionStore.state.session) {
      setTeams([]);
      return;
    }
    setLoading(true);
    loadTeams()
      .then(setTeams, (e) => console.warn("[library] 车队列表加载失败:", e))
      .finally(() => setLoading(false));
  };

  return (
    <>
      <GroupHeader
        icon={Users}
        text={t("library.teams")}
        open={open}
        count={teams.length}
        active={source.kind === "team"}
        onToggle={toggle}
      />
      {open && (
        <GroupBody testId="teams-group">
          {loading && teams.length === 0 ? (
            <Note>{t("common.loading")}</Note>
          ) : teams.length === 0 ? (
            <Note>{t("library.noTeams")}</Note>
          ) : (
            teams.map((team) => {
              const active = source.kind === "team" && source.teamId === team.id;
              return (
                <button
                  type="button"
                  key={team.id}
                  aria-pressed={active}
                  onClick={() =>
                    selectLibrarySource({ kind: "team", teamId: team.id, teamName: team.name })
                  }
                  className={cn(
                    "flex w-full items-start gap-1.5 rounded-md px-2 py-1 text-left text-sm",
                    active ? "bg-primary/10 text-primary" : "hover:bg-accent",
                  )}
                >
                  {team.isTeamOwner && (
                    <Crown
                      className="mt-0.5 size-3.5 shrink-0 text-amber-500"
                      role="img"
                      aria-label={t("library.leader")}
                    />
                  )}
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate" title={team.name}>
                      {team.name}
                    </span>
                    {team.shortDesc && (
                      <span className="truncate text-[11px] text-muted-foreground">
                        {team.shortDesc}
                      </span>
                    )}
                  </span>
                </button>
              );
            })
          )}
        </GroupBody>
      )}
    </>
  );
}

function DriverAvatar({ driver, name }: { driver: FollowedDriver; name: string }) {
  if (driver.avatarUrl)
    return (
      <img
        src={driver.avatarUrl}
        alt={name}
        className="size-6 shrink-0 rounded-full object-cover"
      />
    );
  return (
    <span
      aria-hidden
      className="flex size-6 shrink-0 items-center justify-center rounded-full bg-primary/15 text-[11px] font-medium text-primary"
    >
      {badgeLetter(name)}
    </span>
  );
}

function DriversGroup() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [drivers, setDrivers] = useState<FollowedDriver[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next) return;
    if (!sessionStore.state.session) {
      setDrivers([]);
      return;
    }
    setLoading(true);
    setError("");
    loadFollowedDrivers()
      .then(setDrivers, (e) => {
        console.warn("[library] 关注车手列表加载失败:", e);
        setDrivers([]);
        setError(errorText(e));
      })
      .finally(() => setLoading(false));
  };

  return (
    <>
      <GroupHeader
        icon={Heart}
        text={t("library.followingDrivers")}
        open={open}
        count={drivers.length}
        active={false}
        onToggle={toggle}
      />
      {open && (
        <GroupBody testId="drivers-group">
          {error ? (
            <Note className="break-all text-destructive">{error}</Note>
          ) : loading && drivers.length === 0 ? (
            <Note>{t("common.loading")}</Note>
          ) : drivers.length === 0 ? (
            <Note>{t("library.noFollowedDrivers")}</Note>
          ) : (
            drivers.map((d) => {
              const name = driverName(d);
              return (
                <button
                  type="button"
                  key={d.userId}
                  onClick={() =>
                    selectLibrarySource({ kind: "driver", userId: d.userId, userName: name })
                  }
                  className="flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-accent"
                >
                  <DriverAvatar driver={d} name={name} />
                  <span className="truncate" title={name}>
                    {name}
                  </span>
                </button>
              );
            })
          )}
        </GroupBody>
      )}
    </>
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
        <TeamsGroup source={source} />
        <DriversGroup />
      </nav>
    </div>
  );
}
