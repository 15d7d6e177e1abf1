// A cloud source's pane: the list header and the source's paged list from the API service.

import { useSelector } from "@tanstack/react-store";
import { Store } from "@tanstack/react-store";
import { useEffect, useMemo, useState } from "react";
import { sessionStore } from "../../services/session";
import { ListHeader } from "./ListHeader";
import { errorText } from "./LocalLibraryPane";
import { TelemetryList } from "./TelemetryList";
import { CloudListSource, deleteTelemetry, type LibraryFilter } from "./cloudSource";
import { libraryFilterStore, type LibraryFilterState } from "./filterStore";
import { bumpCloudRefresh, libraryStore, type LibrarySource } from "./libraryStore";
import type { TelemetryListItem, TelemetryListState } from "./listItems";
import { toOffsetDateTime } from "./offsetDateTime";

export function buildLibraryFilter(s: LibraryFilterState): LibraryFilter {
  const f: LibraryFilter = {};
  if (s.filterTrackId !== null) f.trackId = s.filterTrackId;
  if (s.filterCarId !== null) f.carId = s.filterCarId;
  const start = toOffsetDateTime(s.filterSplitStart);
  if (start) f.splitAtStart = start;
  const end = toOffsetDateTime(s.filterSplitEnd);
  if (end) f.splitAtEnd = end;
  if (s.filterSeasonYear !== null) f.seasonYear = s.filterSeasonYear;
  if (s.filterSeasonQuarter !== null) f.seasonQuarter = s.filterSeasonQuarter;
  return f;
}

interface CloudListView {
  items: TelemetryListItem[];
  loading: boolean;
  loadingMore: boolean;
  error: string;
  hasMore: boolean;
}

// The state of one cloud list source. One request at a time; a controller that was replaced
// (source, filter or session changed) has its answers ignored by the view.
export class CloudListController {
  readonly store = new Store<CloudListView>({
    items: [],
    loading: false,
    loadingMore: false,
    error: "",
    hasMore: false,
  });
  private busy = false;
  private readonly list: CloudListSource;

  constructor(source: LibrarySource, filter: LibraryFilter) {
    this.list = new CloudListSource(source, filter);
  }

  private set(patch: Partial<CloudListView>): void {
    this.store.setState((s) => ({ ...s, ...patch }));
  }

  refresh = (): void => {
    if (this.busy) return;
    this.set({ loading: true, error: "" });
    if (!sessionStore.state.session) {
      this.list.reset();
      this.set({ items: [], hasMore: false, loading: false });
      return;
    }
    this.busy = true;
    this.list
      .loadList()
      .then(
        (items) => this.set({ items: [...items], hasMore: this.list.hasMore() }),
        (e) => {
          console.warn("[library] 云端列表加载失败:", e);
          this.set({ error: errorText(e), items: [], hasMore: false });
        },
      )
      .finally(() => {
        this.busy = false;
        this.set({ loading: false });
      });
  };

  loadMore = (): void => {
    if (this.busy || !this.list.hasMore() || this.store.state.loadingMore) return;
    this.busy = true;
    this.set({ loadingMore: true, error: "" });
    this.list
      .loadMore()
      .then(
        (items) => this.set({ items: [...items], hasMore: this.list.hasMore() }),
        (e) => {
          console.warn("[library] 云端列表加载更多失败:", e);
          this.set({ error: errorText(e) });
        },
      )
      .finally(() => {
        this.busy = false;
        this.set({ loadingMore: false });
      });
  };

  remove = async (item: TelemetryListItem): Promise<boolean> => {
    if (item.source !== "server") return false;
    this.set({ error: "" });
    try {
      await deleteTelemetry(item.id);
      const items = this.list.removeItem(item.id);
      this.set({ items: [...items], hasMore: this.list.hasMore() });
      return true;
    } catch (e) {
      console.warn("[library] 删除遥测失败:", e);
      this.set({ error: errorText(e) });
      return false;
    }
  };
}

function filterKey(s: LibraryFilterState): string {
  return JSON.stringify(buildLibraryFilter(s));
}

export function useCloudListState(source: LibrarySource): TelemetryListState {
  const session = useSelector(sessionStore, (s) => s.session);
  const tick = useSelector(libraryStore, (s) => s.cloudRefreshTick);
  // The driver list ignores the filters, so their changes never reload it.
  const key = useSelector(libraryFilterStore, (s) =>
    source.kind === "driver" ? "{}" : filterKey(s),
  );
  const controller = useMemo(
    () => new CloudListController(source, JSON.parse(key) as LibraryFilter),
    // A new session also makes a new list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [source, key, session],
  );
  const view = useSelector(controller.store, (s) => s);
  useEffect(() => controller.refresh(), [controller]);
  const [firstTick] = useState(tick);
  useEffect(() => {
    if (tick !== firstTick) controller.refresh();
    // Only the tick asks for this reload.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tick]);
  return {
    ...view,
    refresh: controller.refresh,
    loadMore: controller.loadMore,
    remove: controller.remove,
  };
}

export function CloudLibraryPane({ source }: { source: LibrarySource }) {
  const state = useCloudListState(source);
  return (
    <div className="flex h-full min-h-0 flex-col gap-2" data-testid="cloud-pane">
      <ListHeader source={source} onRefresh={bumpCloudRefresh} />
      <TelemetryList state={state} source={source} />
    </div>
  );
}
