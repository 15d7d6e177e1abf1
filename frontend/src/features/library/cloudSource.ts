// The API calls of the library and the paged list of one cloud source.

import { apiRequest, type PageData, type QueryValue } from "../../services/apiClient";
import { responseErrorMessage } from "../../services/errorCodes";
import { normalizeTelemetry } from "../../services/cloudRecords";
import { cloudListItem, type TelemetryListItem } from "./listItems";
import type { LibrarySource } from "./libraryStore";

export interface LibraryFilter {
  trackId?: number;
  carId?: number;
  splitAtStart?: string;
  splitAtEnd?: string;
  seasonYear?: number;
  seasonQuarter?: number;
}

export const PAGE_SIZE = 10;

// Only the set filters, in this order, then the page.
export function pageQuery(
  filter: LibraryFilter,
  pageNum = 1,
  pageSize = PAGE_SIZE,
): Record<string, QueryValue> {
  const q: Record<string, QueryValue> = {};
  for (const key of [
    "trackId",
    "carId",
    "splitAtStart",
    "splitAtEnd",
    "seasonYear",
    "seasonQuarter",
  ] as const) {
    const v = filter[key];
    if (v !== undefined && v !== null) q[key] = v;
  }
  q.pageNum = pageNum;
  q.pageSize = pageSize;
  return q;
}

interface KindRequest {
  path: string;
  fallback: string;
  query: (page: number) => Record<string, QueryValue> | null;
}

function kindRequest(source: LibrarySource, filter: LibraryFilter): KindRequest | null {
  switch (source.kind) {
    case "mine":
      return {
        path: "/telemetry/ownPage",
        fallback: "Failed to load telemetry list",
        query: (p) => pageQuery(filter, p),
      };
    case "favorites":
      return {
        path: "/telemetry/favorite/page",
        fallback: "Failed to load favorite telemetry",
        query: (p) => pageQuery(filter, p),
      };
    case "favoriteLaps":
      return {
        path: "/telemetry/part/favorite/page",
        fallback: "Failed to load favorite laps",
        query: (p) => pageQuery(filter, p),
      };
    case "team":
      return {
        path: "/telemetry/teamOpenPage",
        fallback: "Failed to load team telemetry",
        query: (p) => (source.teamId ? { teamId: source.teamId, ...pageQuery(filter, p) } : null),
      };
    case "driver":
      return {
        path: "/telemetry/openPage",
        fallback: "Failed to load driver telemetry",
        query: (p) =>
          source.userId ? { userId: source.userId, pageNum: p, pageSize: PAGE_SIZE } : null,
      };
    case "local":
      return null;
  }
}

export class CloudListSource {
  private items: TelemetryListItem[] = [];
  private page = 0;
  private pages = 0;
  private readonly request: KindRequest | null;

  constructor(source: LibrarySource, filter: LibraryFilter) {
    this.request = kindRequest(source, source.kind === "driver" ? {} : filter);
  }

  private async fetchPage(): Promise<TelemetryListItem[]> {
    const req = this.request;
    const query = req?.query(this.page + 1) ?? null;
    if (!req || !query) return this.items;
    const reply = await apiRequest<PageData>(req.path, { query });
    if (!reply || reply.success !== true || !reply.data)
      throw new Error(responseErrorMessage(reply, req.fallback));
    this.page = Number(query.pageNum);
    this.pages = Number(reply.data.pages) || 0;
    const list = Array.isArray(reply.data.list) ? reply.data.list : [];
    this.items = [...this.items, ...list.map((r) => cloudListItem(normalizeTelemetry(r)))];
    return this.items;
  }

  loadList(): Promise<TelemetryListItem[]> {
    this.reset();
    return this.fetchPage();
  }

  loadMore(): Promise<TelemetryListItem[]> {
    return this.fetchPage();
  }

  hasMore(): boolean {
    return this.page < this.pages;
  }

  removeItem(id: string): TelemetryListItem[] {
    this.items = this.items.filter((i) => i.id !== id);
    return this.items;
  }

  reset(): void {
    this.items = [];
    this.page = 0;
    this.pages = 0;
  }
}

export async function deleteTelemetry(telemetryId: string): Promise<void> {
  const reply = await apiRequest(`/telemetry/${encodeURIComponent(telemetryId)}`, {
    method: "DELETE",
  });
  if (!reply || reply.success !== true) {
    const r = (reply ?? {}) as { errorMsg?: unknown; message?: unknown };
    const text =
      (typeof r.errorMsg === "string" && r.errorMsg) ||
      (typeof r.message === "string" && r.message) ||
      "Failed to delete telemetry";
    throw new Error(text);
  }
}
