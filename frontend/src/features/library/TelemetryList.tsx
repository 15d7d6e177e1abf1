// The entries of the shown source with their count, search, empty states and Load More; each
// entry's row expands into its lap table.

import { useSelector } from "@tanstack/react-store";
import {
  ChevronDown,
  ChevronRight,
  Cloud,
  FileText,
  LogIn,
  RefreshCw,
  SearchX,
  Trash2,
} from "lucide-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { analyzeFile } from "../../commands";
import { openLoginPanel, sessionStore } from "../../services/session";
import { ErrorNotice, errorText, explainError, withoutHtml } from "../errors";
import { pillText } from "../uploads";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { DeleteTelemetryDialog } from "./DeleteTelemetryDialog";
import { LapTable } from "./LapTable";
import { libraryFilterStore, toggleExpanded } from "./filterStore";
import { isCloudKind, type LibrarySource } from "./libraryStore";
import {
  itemSubtitle,
  lapCount,
  searchItems,
  type TelemetryListItem,
  type TelemetryListState,
} from "./listItems";
import {
  carNamesByPath,
  fileNameOf,
  pillsByFileName,
  uploadBatchesStore,
  type UploadPill,
  type UploadPillStatus,
} from "./uploadPills";

// A local entry as the list shows it: its file's name as the title (the core's label repeats
// the track and car of the line under it) and the car's name where a recording gives it.
export function shownLocalItem(
  item: TelemetryListItem,
  carNames: ReadonlyMap<string, string>,
): TelemetryListItem {
  return { ...item, displayName: fileNameOf(item.id), car: carNames.get(item.car) ?? item.car };
}

export function TelemetryList({
  state,
  source,
}: {
  state: TelemetryListState;
  source: LibrarySource;
}) {
  const { t } = useTranslation();
  const query = useSelector(libraryFilterStore, (s) => s.searchQuery);
  const expandedId = useSelector(libraryFilterStore, (s) => s.expandedId);
  const signedIn = useSelector(sessionStore, (s) => s.session !== null);
  const batches = useSelector(uploadBatchesStore, (s) => s.batches);
  const local = source.kind === "local";
  const pills = useMemo(() => (local ? pillsByFileName(batches) : null), [batches, local]);
  // Kept while the names stay the same: progress events replace the batches often.
  const carNamesKey = useMemo(
    () => (local ? JSON.stringify([...carNamesByPath(batches)]) : "[]"),
    [batches, local],
  );
  const items = useMemo(() => {
    if (!local) return state.items;
    const names = new Map(JSON.parse(carNamesKey) as [string, string][]);
    return state.items.map((i) => shownLocalItem(i, names));
  }, [state.items, local, carNamesKey]);
  const visible = useMemo(() => searchItems(items, query), [items, query]);
  const [deleting, setDeleting] = useState<TelemetryListItem | null>(null);
  // Only the user's own records can be deleted.
  const canDelete = source.kind === "mine" && state.remove !== undefined;
  const onDelete = useCallback((item: TelemetryListItem) => setDeleting(item), []);

  let body;
  if (state.loading) {
    body = (
      <div className="flex items-center justify-center gap-2 py-10 text-sm text-muted-foreground">
        <RefreshCw className="size-4 animate-spin" />
        {t("common.loading")}
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <EmptyState
        cloudSignedOut={isCloudKind(source.kind) && !signedIn}
        error={state.error}
        filteredAway={state.items.length > 0}
        onRefresh={state.refresh}
      />
    );
  } else {
    body = (
      <VirtualRows
        items={visible}
        expandedId={expandedId}
        pills={pills}
        onDelete={canDelete ? onDelete : undefined}
        footer={
          state.hasMore &&
          state.loadMore && (
            <div className="flex justify-center py-2">
              <Button
                variant="outline"
                size="sm"
                disabled={state.loadingMore}
                onClick={state.loadMore}
              >
                {state.loadingMore ? t("common.loading") : t("library.loadMore")}
              </Button>
            </div>
          )
        }
      />
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex items-center gap-1 px-1 text-xs text-muted-foreground">
        <Cloud className="size-3.5" />
        <span data-testid="list-count">
          {t("library.items", { visible: visible.length, total: state.items.length })}
        </span>
      </div>
      {!state.loading && state.unreadable && state.unreadable.length > 0 && (
        <UnreadableFiles paths={state.unreadable} />
      )}
      {body}
      {state.remove && (
        <DeleteTelemetryDialog
          item={deleting}
          onRemove={state.remove}
          onClose={() => setDeleting(null)}
        />
      )}
    </div>
  );
}

// A collapsed row is exactly this tall (its header has this fixed height): three rem of padding
// and two text lines, and its two border pixels.
const ROW_REM = 3;
const ROW_BORDER_PX = 2;
// An expanded row before it is measured: its header and a few laps.
const EXPANDED_ESTIMATE_REM = 12;
const ROW_GAP = 4;
// Rows kept mounted beyond each edge of the viewport: enough that a quick wheel turn never shows
// a blank band, few enough that a reload mounts in one short frame.
const ROW_OVERSCAN = 10;

function rootFontPx(): number {
  const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(px) && px > 0 ? px : 16;
}

// Only the rows in (and near) the viewport are mounted, so a folder of hundreds of files costs
// what one screenful costs. Collapsed rows have one known height, so a scroll step places the
// rows it brings in without reading their layout; only the expanded row (its lap table) is
// measured. The rem size is read when the list mounts, so a larger root font keeps rows in
// place. A new scroll area (a new list after loading) starts at the top.
function VirtualRows({
  items,
  expandedId,
  pills,
  onDelete,
  footer,
}: {
  items: readonly TelemetryListItem[];
  expandedId: string | null;
  pills: ReadonlyMap<string, UploadPill> | null;
  onDelete?: (item: TelemetryListItem) => void;
  footer: ReactNode;
}) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const [rowPx] = useState(() => {
    const rem = rootFontPx();
    return { collapsed: ROW_REM * rem + ROW_BORDER_PX, expanded: EXPANDED_ESTIMATE_REM * rem };
  });
  // eslint-disable-next-line react-hooks/incompatible-library -- no compiler memoizes this tree
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: (index) => (items[index]?.id === expandedId ? rowPx.expanded : rowPx.collapsed),
    getItemKey: (index) => items[index]?.id ?? index,
    overscan: ROW_OVERSCAN,
    gap: ROW_GAP,
    useFlushSync: false,
  });
  // A row that folds up again drops its measured height for the collapsed one.
  useLayoutEffect(() => {
    virtualizer.measure();
  }, [virtualizer, expandedId]);
  const rows = virtualizer.getVirtualItems();
  return (
    <div
      ref={scroller}
      className="min-h-0 flex-1 overflow-y-auto pr-1"
      style={{ overflowAnchor: "none", contain: "content" }}
      data-testid="telemetry-list"
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }} role="list">
        {rows.map((row) => {
          const item = items[row.index];
          const expanded = item.id === expandedId;
          // Each row keeps its own place, so a scroll step paints only the rows it brings in.
          return (
            <div
              key={row.key}
              ref={expanded ? virtualizer.measureElement : undefined}
              data-index={row.index}
              role="listitem"
              aria-posinset={row.index + 1}
              aria-setsize={items.length}
              className="absolute inset-x-0 top-0"
              style={{
                transform: `translateY(${row.start}px)`,
                contain: expanded ? "layout paint" : "strict",
                height: expanded ? undefined : rowPx.collapsed,
              }}
            >
              <TelemetryItemRow
                item={item}
                expanded={expanded}
                pill={pills?.get(fileNameOf(item.id))}
                onDelete={onDelete}
                t={t}
              />
            </div>
          );
        })}
      </div>
      {footer}
    </div>
  );
}

function EmptyState({
  cloudSignedOut,
  error,
  filteredAway,
  onRefresh,
}: {
  cloudSignedOut: boolean;
  error: string;
  filteredAway: boolean;
  onRefresh: () => void;
}) {
  const { t } = useTranslation();
  const box = "flex flex-col items-center justify-center gap-3 py-10 text-sm";
  const refresh = (
    <Button variant="outline" size="sm" onClick={onRefresh}>
      <RefreshCw />
      {t("common.refresh")}
    </Button>
  );
  if (cloudSignedOut)
    return (
      <div className={box} data-testid="list-empty">
        <p className="text-muted-foreground">{t("library.signInToViewCloud")}</p>
        <Button size="sm" onClick={openLoginPanel}>
          <LogIn />
          {t("auth.signIn")}
        </Button>
      </div>
    );
  if (error !== "")
    return (
      <div className={box} data-testid="list-empty">
        <ErrorNotice
          error={explainError(error, t("library.listFailed"))}
          className="max-w-full text-center"
        />
        {refresh}
      </div>
    );
  if (filteredAway)
    return (
      <div className={cn(box, "text-muted-foreground")} data-testid="list-empty">
        <SearchX className="size-6" />
        <p>{t("library.noResultsMatch")}</p>
      </div>
    );
  return (
    <div className={box} data-testid="list-empty">
      <p className="text-muted-foreground">{t("library.noTelemetryData")}</p>
      {refresh}
    </div>
  );
}

// The uploads panel's words and colours for the same batch.
const PILL_LOOK: Record<UploadPillStatus, string> = {
  pending: "bg-muted text-muted-foreground",
  uploading: "bg-blue-500/15 text-blue-600 dark:text-blue-400",
  complete: "bg-emerald-500/15 text-emerald-600 dark:text-emerald-400",
  error: "bg-red-500/15 text-red-600 dark:text-red-400",
};

// Takes the list's `t` instead of subscribing to the language itself: rows mount and unmount on
// every scroll step, and one subscription per list is enough (a new language is a new `t`).
export const TelemetryItemRow = memo(function TelemetryItemRow({
  item,
  expanded,
  pill,
  onDelete,
  t,
}: {
  item: TelemetryListItem;
  expanded: boolean;
  pill?: UploadPill;
  onDelete?: (item: TelemetryListItem) => void;
  t: TFunction;
}) {
  return (
    <div data-testid="telemetry-item">
      <div
        className={cn(
          "flex h-[calc(3rem+2px)] items-center rounded-md border border-transparent",
          expanded ? "border-primary/40 bg-primary/10" : "hover:bg-accent",
        )}
      >
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => toggleExpanded(item.id)}
          className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1.5 text-left"
        >
          {expanded ? (
            <ChevronDown className="size-4 shrink-0 text-primary" />
          ) : (
            <ChevronRight className="size-4 shrink-0 text-muted-foreground" />
          )}
          <FileText className="size-4 shrink-0 text-muted-foreground" />
          <span className="min-w-0 flex-1">
            <span
              className={cn("block truncate text-sm", expanded && "text-primary")}
              data-testid="item-name"
            >
              {item.displayName}
            </span>
            <span className="block truncate text-xs text-muted-foreground">
              {itemSubtitle(item)}
            </span>
          </span>
          {pill && (
            <span
              className={cn(
                "shrink-0 rounded-full px-2 py-0.5 text-[10px]",
                PILL_LOOK[pill.status],
              )}
              data-testid="upload-pill"
              data-status={pill.status}
            >
              {pillText(t, pill)}
            </span>
          )}
          <span className="shrink-0 text-xs text-muted-foreground" data-testid="lap-count">
            {t("library.lapCount", { count: lapCount(item) })}
          </span>
        </button>
        {onDelete && (
          <button
            type="button"
            title={t("library.deleteTelemetry")}
            aria-label={t("library.deleteTelemetry")}
            onClick={() => onDelete(item)}
            className="mr-1 shrink-0 rounded p-1.5 text-red-500 hover:bg-red-500/10"
          >
            <Trash2 className="size-4" />
          </button>
        )}
      </div>
      {expanded && (
        <div className="py-1 pl-8">
          <LapTable item={item} />
        </div>
      )}
    </div>
  );
});

// The folder's files that could not be read, said under the list header; their names and the
// reasons on demand (each file is asked once more, one after the other, when the list opens).
function UnreadableFiles({ paths }: { paths: readonly string[] }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [reasons, setReasons] = useState<ReadonlyMap<string, string>>(new Map());
  const asked = useRef<readonly string[] | null>(null);

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next || asked.current === paths) return;
    asked.current = paths;
    void (async () => {
      for (const path of paths) {
        let reason: string;
        try {
          await analyzeFile(path);
          reason = "";
        } catch (e) {
          reason = errorText(e);
        }
        if (asked.current !== paths) return;
        setReasons((m) => new Map(m).set(path, reason));
      }
    })();
  };

  return (
    <div className="px-1 text-xs" data-testid="unreadable-files">
      <p className="text-amber-600 dark:text-amber-400">
        <span data-testid="unreadable-count">
          {t("library.unreadableFiles", { count: paths.length })}
        </span>
        <button
          type="button"
          aria-expanded={open}
          onClick={toggle}
          className="ml-2 text-muted-foreground underline underline-offset-2 hover:text-foreground"
        >
          {open ? t("common.hideDetails") : t("common.showDetails")}
        </button>
      </p>
      {open && (
        <div className="mt-1 max-h-40 overflow-auto rounded bg-muted px-2 py-1">
          <p className="mb-1 text-muted-foreground">{t("library.unreadableHint")}</p>
          <ul>
            {paths.map((p) => (
              <li key={p} className="break-all" data-testid="unreadable-file">
                <span className="font-medium">{fileNameOf(p)}</span>
                <span className="text-muted-foreground">
                  {" — "}
                  {reasons.has(p) ? withoutHtml(reasons.get(p) ?? "") : t("common.loading")}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
