// The list's search text, the cloud filters and the one expanded entry. They live for the run and
// are not reset when the source changes.

import { Store } from "@tanstack/react-store";

export interface LibraryFilterState {
  searchQuery: string;
  filterTrackId: number | null;
  filterCarId: number | null;
  // YYYY-MM-DDTHH:MM:SS in local time.
  filterSplitStart: string | null;
  filterSplitEnd: string | null;
  filterSeasonYear: number | null;
  filterSeasonQuarter: number | null;
  expandedId: string | null;
}

export const libraryFilterStore = new Store<LibraryFilterState>({
  searchQuery: "",
  filterTrackId: null,
  filterCarId: null,
  filterSplitStart: null,
  filterSplitEnd: null,
  filterSeasonYear: null,
  filterSeasonQuarter: null,
  expandedId: null,
});

export function setSearchQuery(searchQuery: string): void {
  libraryFilterStore.setState((s) => ({ ...s, searchQuery }));
}

export function toggleExpanded(id: string): void {
  libraryFilterStore.setState((s) => ({ ...s, expandedId: s.expandedId === id ? null : id }));
}

export function collapseExpanded(): void {
  if (libraryFilterStore.state.expandedId === null) return;
  libraryFilterStore.setState((s) => ({ ...s, expandedId: null }));
}

export type FilterField =
  "filterTrackId" | "filterCarId" | "filterSeasonYear" | "filterSeasonQuarter";

export function setNumberFilter(field: FilterField, value: number | null): void {
  libraryFilterStore.setState((s) => ({ ...s, [field]: value }));
}

// An empty time text clears the bound.
export function setSplitStart(value: string | null): void {
  libraryFilterStore.setState((s) => ({ ...s, filterSplitStart: value || null }));
}

export function setSplitEnd(value: string | null): void {
  libraryFilterStore.setState((s) => ({ ...s, filterSplitEnd: value || null }));
}
