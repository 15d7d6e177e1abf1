// The library's shared state: the selected source, the local folder and the reload ticks. Every
// operation replaces the whole state with one field changed.

import { Store } from "@tanstack/react-store";
import { collapseExpanded } from "./filterStore";

export type LibrarySource =
  | { kind: "local" }
  | { kind: "mine" }
  | { kind: "favorites" }
  | { kind: "favoriteLaps" }
  | { kind: "team"; teamId: string; teamName: string }
  | { kind: "driver"; userId: string; userName: string };

export type LibrarySourceKind = LibrarySource["kind"];

export interface LibraryState {
  // Compared by identity: every selection is a new record, so selecting again reloads.
  source: LibrarySource;
  // The folder shown in the list header, and the folder whose files the local list shows.
  dir: string;
  submittedDir: string;
  devMode: boolean;
  cloudRefreshTick: number;
  localRefreshTick: number;
}

export const libraryStore = new Store<LibraryState>({
  source: { kind: "mine" },
  dir: "",
  submittedDir: "",
  devMode: false,
  cloudRefreshTick: 0,
  localRefreshTick: 0,
});

export function setSubmittedDir(submittedDir: string): void {
  libraryStore.setState((s) => ({ ...s, submittedDir }));
}

// Every selection collapses the expanded entry of the list.
export function selectLibrarySource(source: LibrarySource): void {
  collapseExpanded();
  libraryStore.setState((s) => ({ ...s, source: { ...source } }));
}

export function bumpCloudRefresh(): void {
  libraryStore.setState((s) => ({ ...s, cloudRefreshTick: s.cloudRefreshTick + 1 }));
}

export function bumpLocalRefresh(): void {
  libraryStore.setState((s) => ({ ...s, localRefreshTick: s.localRefreshTick + 1 }));
}

export function isCloudKind(kind: LibrarySourceKind): boolean {
  return kind !== "local";
}
