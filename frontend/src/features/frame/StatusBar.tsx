// The status bar: account, indicators, upload summary, settings, update badge. Holder until the
// window chrome is built. The settings dialog is opened from here and belongs here.

import { useSelector } from "@tanstack/react-store";
import { useTranslation } from "react-i18next";
import { sessionStore } from "../../services/session";
import { AnalyzerTrayEntry } from "../analyzer/AnalyzerTray";
import { LoginPanel } from "../uploads/LoginPanel";
import { UploadsPanel } from "../uploads/UploadsPanel";

export interface StatusBarProps {
  onOpenAppMenu: () => void;
}

export function StatusBar(_props: StatusBarProps) {
  const { t } = useTranslation();
  const user = useSelector(sessionStore, (s) => s.session?.user ?? null);
  return (
    <footer
      data-testid="status-bar"
      className="flex h-8 shrink-0 items-center justify-end gap-2 border-t border-border px-2"
    >
      <UploadsPanel />
      <AnalyzerTrayEntry />
      {user ? (
        <span className="max-w-30 truncate px-2 text-xs text-muted-foreground">
          {user.nickName || user.email || t("common.user")}
        </span>
      ) : (
        <LoginPanel />
      )}
    </footer>
  );
}
