// A cloud source's pane: the list header and the source's list from the API service.

import { useSelector } from "@tanstack/react-store";
import { ListHeader } from "./ListHeader";
import { TelemetryList } from "./TelemetryList";
import { bumpCloudRefresh, type LibrarySource } from "./libraryStore";
import type { TelemetryListState } from "./listItems";
import { sessionStore } from "../../services/session";

const EMPTY: TelemetryListState = {
  items: [],
  loading: false,
  loadingMore: false,
  error: "",
  hasMore: false,
  refresh: bumpCloudRefresh,
};

export function CloudLibraryPane({ source }: { source: LibrarySource }) {
  useSelector(sessionStore, (s) => s.session);
  return (
    <div className="flex h-full min-h-0 flex-col gap-2" data-testid="cloud-pane">
      <ListHeader source={source} onRefresh={bumpCloudRefresh} />
      <TelemetryList state={EMPTY} source={source} />
    </div>
  );
}
