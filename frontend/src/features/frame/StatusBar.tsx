// The strip along the bottom of the main window: the simulator and live-capture indicators on
// the left; on the right the entries that open the program's panels and windows (Inspect in
// developer mode, uploads, analyzer, update state, settings, the user menu or sign-in). It owns
// the settings dialog's open state.

import { useStore } from "@tanstack/react-store";
import { Bug, ChevronDown, Download, Loader2, LogOut, Settings } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { sessionStore, signOut } from "../../services/session";
import { Avatar, AvatarFallback, AvatarImage } from "../../ui/avatar";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../ui/dropdown-menu";
import { AnalyzerTrayEntry } from "../analyzer";
import { IracingIndicator, IrmIndicator } from "../indicators";
import { libraryStore } from "../library";
import { openInspectWindow, useInspectOpen } from "../logs";
import { SettingsDialog } from "../settings";
import { updaterStore } from "../update";
import { LoginPanel, UploadsPanel } from "../uploads";
import { displayName, initialOf } from "./userDisplay";

export interface StatusBarProps {
  onOpenAppMenu: () => void;
}

// The small button's height, padding, gap and icon size come later in the stylesheet than these
// classes, so the entry's own are marked important.
const entryClass = "h-7! gap-1.5! px-2! text-xs text-muted-foreground [&_svg]:size-3.5!";

function UpdateEntry({ onOpenAppMenu }: StatusBarProps) {
  const { t } = useTranslation();
  const status = useStore(updaterStore, (s) => s.status);
  const progress = useStore(updaterStore, (s) => s.progress);
  if (status === "available")
    return (
      <Button
        size="sm"
        variant="ghost"
        className={entryClass}
        aria-label={t("update.statusBarUpdateAvailable")}
        title={t("update.statusBarUpdateAvailable")}
        data-testid="sb-update-available"
        onClick={onOpenAppMenu}
      >
        <span className="relative">
          <Download />
          <span className="absolute -top-0.5 -right-0.5 size-2 rounded-full bg-destructive" />
        </span>
      </Button>
    );
  if (status === "downloading")
    return (
      <Button
        size="sm"
        variant="ghost"
        className={entryClass}
        data-testid="sb-update-progress"
        onClick={onOpenAppMenu}
      >
        <Loader2 className="animate-spin" />
        {`${progress ?? 0}%`}
      </Button>
    );
  return null;
}

function UserMenu({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation();
  const user = useStore(sessionStore, (s) => s.session?.user ?? null);
  const [open, setOpen] = useState(false);
  const name = displayName(user, t("common.user"));
  return (
    <DropdownMenu open={open} onOpenChange={setOpen}>
      <DropdownMenuTrigger asChild>
        <Button
          size="sm"
          variant="ghost"
          data-testid="sb-user"
          className={cn(entryClass, open && "sb-entry-active")}
        >
          <Avatar className="size-5!" data-testid="sb-avatar">
            {user?.avatarUrl && <AvatarImage src={user.avatarUrl} alt="" />}
            <AvatarFallback className="text-[9px]">{initialOf(name)}</AvatarFallback>
          </Avatar>
          <span className="max-w-[120px] truncate">{name}</span>
          <ChevronDown className="text-muted-foreground/60" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-52" data-testid="user-menu">
        <DropdownMenuLabel className="flex flex-col">
          <span className="truncate">{name}</span>
          <span className="truncate text-xs font-normal text-muted-foreground">
            {user?.email ?? ""}
          </span>
        </DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem
          onSelect={() => {
            setOpen(false);
            onOpenSettings();
          }}
        >
          <Settings className="size-4" />
          {t("statusBar.settings")}
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem
          data-testid="sign-out"
          className="text-destructive focus:text-destructive"
          onSelect={() => void signOut()}
        >
          <LogOut className="size-4" />
          {t("statusBar.signOut")}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function StatusBar({ onOpenAppMenu }: StatusBarProps) {
  const { t } = useTranslation();
  const signedIn = useStore(sessionStore, (s) => s.session !== null);
  const devMode = useStore(libraryStore, (s) => s.devMode);
  const inspectOpen = useInspectOpen();
  const [settingsOpen, setSettingsOpen] = useState(false);

  return (
    <footer
      data-testid="status-bar"
      className="glass-panel relative z-20 flex h-9 shrink-0 items-center justify-between gap-2 border-x-0 border-b-0 px-3 text-xs text-muted-foreground"
    >
      {/* At the narrowest window the indicators keep to one line: the simulator's text is cut
          short first, and nothing is drawn over the entries. */}
      <div className="flex min-w-0 items-center gap-1 overflow-hidden">
        <IracingIndicator />
        <IrmIndicator />
      </div>
      <div className="flex shrink-0 items-center gap-1">
        {devMode && (
          <Button
            size="sm"
            variant="ghost"
            data-testid="sb-inspect"
            className={cn(entryClass, inspectOpen && "sb-entry-active")}
            onClick={() => void openInspectWindow()}
          >
            <Bug />
            {t("statusBar.inspect")}
          </Button>
        )}
        <UploadsPanel />
        <AnalyzerTrayEntry />
        <UpdateEntry onOpenAppMenu={onOpenAppMenu} />
        <Button
          size="sm"
          variant="ghost"
          data-testid="sb-settings"
          className={cn(
            entryClass,
            settingsOpen && "bg-primary/15 text-primary hover:bg-primary/20",
          )}
          onClick={() => setSettingsOpen(true)}
        >
          <Settings />
          {t("statusBar.settings")}
        </Button>
        {signedIn ? <UserMenu onOpenSettings={() => setSettingsOpen(true)} /> : <LoginPanel />}
      </div>
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
    </footer>
  );
}
