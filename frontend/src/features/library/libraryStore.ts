// The library's shared state. Only the field the frame writes so far; the library adds its own.

import { Store } from "@tanstack/react-store";

export interface LibraryState {
  devMode: boolean;
}

export const libraryStore = new Store<LibraryState>({ devMode: false });
