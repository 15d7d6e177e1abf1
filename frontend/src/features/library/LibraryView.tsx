// The telemetry library: sources panel, telemetry list, lap tables, analyzer tray. Holder until
// the library is built; AppShell keeps it mounted for the page's life.

export function LibraryView() {
  return <div data-testid="library-view" className="h-full" />;
}
