// The status bar: account, indicators, upload summary, settings, update badge. Holder until the
// window chrome is built. The settings dialog is opened from here and belongs here.

import { AnalyzerTrayEntry } from "../analyzer/AnalyzerTray";

export interface StatusBarProps {
  onOpenAppMenu: () => void;
}

export function StatusBar(_props: StatusBarProps) {
  return (
    <footer
      data-testid="status-bar"
      className="flex h-8 shrink-0 items-center justify-end gap-2 border-t border-border px-2"
    >
      <AnalyzerTrayEntry />
    </footer>
  );
}
