// The main window's frame.

export { AppShell } from "./AppShell";
