// The status bar: account, indicators, upload summary, settings, update badge. Holder until the
// window chrome is built. The settings dialog is opened from here and belongs here.

export interface StatusBarProps {
  onOpenAppMenu: () => void;
}

export function StatusBar(_props: StatusBarProps) {
  return <footer data-testid="status-bar" className="h-8 shrink-0 border-t border-border" />;
}
