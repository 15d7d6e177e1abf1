// The Inspect window's entry in the main window. The log collector and the log viewer page are
// loaded on demand, each in a chunk of its own (bootstrap.tsx imports them by their modules).

export { openInspectWindow, useInspectOpen } from "./inspectWindow";
