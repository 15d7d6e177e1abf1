// The library's public side: its view and the state other features refresh or read.

export { LibraryView } from "./LibraryView";
export { bumpCloudRefresh, bumpLocalRefresh, libraryStore } from "./libraryStore";
