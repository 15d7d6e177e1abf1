// The log window's page (its own module chunk): the only thing the inspect window runs. Shows
// the main window's log stream with level, source and keyword filters, following the end.

import { useStore } from "@tanstack/react-store";
import { Search, SquareTerminal, Trash2 } from "lucide-react";
import { StrictMode, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";
import { Badge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { Input } from "../../ui/input";
import { countLevels, filterEntries, isNearBottom, type LogFilter } from "./logFilter";
import { formatLogTime, LOG_LEVELS, type LogLevel, type LogSource } from "./logFormat";
import { clearViewer, connectLogStream, logViewerStore } from "./logViewerStore";

const LEVEL_NAME: Record<LogLevel, string> = {
  debug: "Debug",
  info: "Info",
  warn: "Warn",
  error: "Error",
};
const LEVEL_BADGE: Record<LogLevel, string> = {
  debug: "bg-muted text-muted-foreground",
  info: "bg-primary/15 text-primary",
  warn: "bg-amber-500/15 text-amber-600 dark:text-amber-400",
  error: "bg-red-500/15 text-red-600 dark:text-red-400",
};
const SOURCE_TAG: Record<LogSource, string> = { frontend: "FE", backend: "BE" };

function useLogStream(): void {
  useEffect(() => connectLogStream(), []);
}

function FilterButton({
  active,
  onClick,
  children,
  testId,
}: {
  active: boolean;
  onClick: () => void;
  children: React.ReactNode;
  testId?: string;
}) {
  return (
    <Button
      size="sm"
      variant="ghost"
      aria-pressed={active}
      data-testid={testId}
      onClick={onClick}
      className={cn("h-7 px-2 text-xs", active && "bg-primary/15 text-primary hover:bg-primary/20")}
    >
      {children}
    </Button>
  );
}

function LogViewer() {
  const { t } = useTranslation();
  useLogStream();
  const entries = useStore(logViewerStore, (s) => s.entries);
  const [filter, setFilter] = useState<LogFilter>({ level: "all", source: "all", search: "" });
  const [following, setFollowing] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);

  const visible = useMemo(() => filterEntries(entries, filter), [entries, filter]);
  const counts = useMemo(() => countLevels(entries), [entries]);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (following && el) el.scrollTop = el.scrollHeight;
  }, [entries.length, visible.length, following]);

  return (
    <div data-testid="log-viewer" className="flex h-full flex-col bg-background text-foreground">
      <header className="glass-panel flex flex-wrap items-center gap-2 border-x-0 border-t-0 px-3 py-2">
        <div className="flex items-center gap-2 font-medium">
          <SquareTerminal className="size-4 text-primary" />
          <span>{t("logViewer.title")}</span>
          <Badge variant="secondary" data-testid="log-count">
            {entries.length}
          </Badge>
        </div>
        <div className="relative min-w-40 flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
          <Input
            data-testid="log-search"
            value={filter.search}
            placeholder={t("logViewer.searchPlaceholder")}
            onChange={(e) => setFilter((f) => ({ ...f, search: e.target.value }))}
            className="h-8 pl-7 text-xs"
          />
        </div>
        <div className="flex items-center gap-0.5 rounded-md bg-muted p-0.5" role="group">
          <FilterButton
            active={filter.level === "all"}
            onClick={() => setFilter((f) => ({ ...f, level: "all" }))}
            testId="log-level-all"
          >
            {t("common.all")}
          </FilterButton>
          {LOG_LEVELS.map((level) => (
            <FilterButton
              key={level}
              active={filter.level === level}
              onClick={() => setFilter((f) => ({ ...f, level }))}
              testId={`log-level-${level}`}
            >
              {LEVEL_NAME[level]}
              <span className="ml-1 opacity-60">{counts[level]}</span>
            </FilterButton>
          ))}
        </div>
        <div className="flex items-center gap-0.5 rounded-md bg-muted p-0.5" role="group">
          <FilterButton
            active={filter.source === "all"}
            onClick={() => setFilter((f) => ({ ...f, source: "all" }))}
            testId="log-source-all"
          >
            {t("common.all")}
          </FilterButton>
          {(["frontend", "backend"] as const).map((source) => (
            <FilterButton
              key={source}
              active={filter.source === source}
              onClick={() => setFilter((f) => ({ ...f, source }))}
              testId={`log-source-${source}`}
            >
              {SOURCE_TAG[source]}
            </FilterButton>
          ))}
        </div>
        <Button
          size="sm"
          variant="ghost"
          data-testid="log-clear"
          onClick={clearViewer}
          className="h-7 gap-1 text-xs hover:bg-destructive/10 hover:text-destructive"
        >
          <Trash2 className="size-3.5" />
          {t("logViewer.clear")}
        </Button>
      </header>
      <div
        ref={listRef}
        data-testid="log-list"
        className="min-h-0 flex-1 overflow-y-auto px-3 py-1"
        onScroll={(e) => {
          const el = e.currentTarget;
          setFollowing(isNearBottom(el.scrollHeight, el.scrollTop, el.clientHeight));
        }}
      >
        {visible.length === 0 ? (
          <div className="flex h-full items-center justify-center text-sm text-muted-foreground">
            {entries.length === 0 ? t("logViewer.noLogs") : t("logViewer.noMatchingLogs")}
          </div>
        ) : (
          visible.map((e) => (
            <div
              key={e.seq}
              data-testid="log-row"
              data-level={e.level}
              data-source={e.source}
              className="flex items-start gap-2 border-b border-border/40 py-0.5"
            >
              <span className="shrink-0 font-mono text-[11px] text-muted-foreground">
                {formatLogTime(e.ts)}
              </span>
              <span
                className={cn(
                  "shrink-0 rounded px-1 font-mono text-[10px] leading-4",
                  LEVEL_BADGE[e.level],
                )}
              >
                {e.level}
              </span>
              <span className="shrink-0 font-mono text-[10px] leading-4 text-muted-foreground">
                {SOURCE_TAG[e.source]}
              </span>
              <span className="min-w-0 flex-1 font-mono text-[11px] break-all whitespace-pre-wrap">
                {e.message}
              </span>
            </div>
          ))
        )}
      </div>
      <footer className="flex items-center justify-between border-t border-border px-3 py-1 text-xs text-muted-foreground">
        <span data-testid="log-showing">
          {t("logViewer.showing", { visible: visible.length, total: entries.length })}
        </span>
        <span data-testid="log-follow">
          {following ? t("logViewer.followScroll") : t("logViewer.pausedFollow")}
        </span>
      </footer>
    </div>
  );
}

export function renderLogViewer(element: HTMLElement): void {
  createRoot(element).render(
    <StrictMode>
      <LogViewer />
    </StrictMode>,
  );
}
