// The app menu behind the title bar's logo: product name and version, and the update section
// that follows the update flow's state.

import { useStore } from "@tanstack/react-store";
import { Download, Loader2, RotateCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../ui/dropdown-menu";
import {
  checkForUpdate,
  dismissUpdateError,
  downloadAndInstallUpdate,
  restartToInstall,
  updaterStore,
  type UpdaterState,
} from "../update";

export interface AppMenuProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  lockup: string;
}

// What the idle row offers: an update still known from an earlier check (after a failed silent
// check or a dismissed error), "up to date" after a check that found nothing, or nothing.
export function idleRow(s: UpdaterState): "update" | "upToDate" | "none" {
  if (s.availableVersion) return "update";
  return s.hasChecked ? "upToDate" : "none";
}

function ProgressBar({ value }: { value: number }) {
  return (
    <div
      className="h-2 w-full overflow-hidden rounded-full bg-primary/20"
      data-testid="update-progress-bar"
    >
      <div
        className="h-full rounded-full bg-primary transition-[width]"
        style={{ width: `${value}%` }}
      />
    </div>
  );
}

function Available({ s }: { s: UpdaterState }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-medium" data-testid="update-available-text">
          {t("update.updateAvailable", { version: s.availableVersion })}
        </span>
        <Button size="sm" data-testid="update-now" onClick={() => void downloadAndInstallUpdate()}>
          <Download />
          {t("update.installNow")}
        </Button>
      </div>
      {s.notes && (
        <div
          data-testid="update-notes"
          className="max-h-32 overflow-y-auto rounded-md bg-muted p-2 text-xs whitespace-pre-wrap text-muted-foreground"
        >
          {s.notes}
        </div>
      )}
    </div>
  );
}

function UpdateSection() {
  const { t } = useTranslation();
  const s = useStore(updaterStore, (x) => x);
  switch (s.status) {
    case "checking":
      return (
        <div className="flex justify-end">
          <Button size="sm" variant="outline" disabled>
            <Loader2 className="animate-spin" />
            {t("update.checking")}
          </Button>
        </div>
      );
    case "available":
      return <Available s={s} />;
    case "downloading": {
      const percent = s.progress ?? 0;
      return (
        <div className="flex flex-col gap-2" data-testid="update-downloading">
          <span className="text-sm">{t("update.downloading", { percent })}</span>
          <ProgressBar value={percent} />
        </div>
      );
    }
    case "downloaded":
      return (
        <div className="flex items-center justify-between gap-2">
          <span className="text-sm" data-testid="update-downloaded">
            {t("update.downloaded")}
          </span>
          <Button size="sm" onClick={() => void restartToInstall()}>
            {t("update.restartToInstall")}
          </Button>
        </div>
      );
    case "error":
      return (
        <div className="flex flex-col gap-2">
          <span className="text-sm break-words text-destructive" data-testid="update-error">
            {t("update.errorOccurred")}
            {s.error ? `：${s.error}` : ""}
          </span>
          <div className="flex justify-end gap-2">
            <Button
              size="sm"
              variant="outline"
              data-testid="update-retry"
              onClick={() =>
                void (s.availableVersion ? downloadAndInstallUpdate() : checkForUpdate(false))
              }
            >
              {t("update.retry")}
            </Button>
            <Button size="sm" variant="ghost" onClick={dismissUpdateError}>
              {t("update.dismiss")}
            </Button>
          </div>
        </div>
      );
    default: {
      const row = idleRow(s);
      if (row === "update") return <Available s={s} />;
      return (
        <div className="flex items-center justify-between gap-2">
          <span className="text-sm text-muted-foreground" data-testid="update-idle-text">
            {row === "upToDate" ? t("update.upToDate") : ""}
          </span>
          <Button
            size="sm"
            variant="outline"
            data-testid="check-for-updates"
            onClick={() => void checkForUpdate(false)}
          >
            <RotateCw />
            {t("update.checkForUpdates")}
          </Button>
        </div>
      );
    }
  }
}

export function AppMenu({ open, onOpenChange, lockup }: AppMenuProps) {
  const { t } = useTranslation();
  const version = useStore(updaterStore, (s) => s.currentVersion);
  return (
    <DropdownMenu open={open} onOpenChange={onOpenChange}>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          data-testid="app-menu-trigger"
          className={cn(
            "flex h-7 items-center rounded-md px-1.5 outline-none hover:bg-accent",
            open && "sb-entry-active",
          )}
        >
          <img src={lockup} alt="GridLune" className="h-5" draggable={false} data-testid="lockup" />
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-80 p-0" data-testid="app-menu">
        <div className="px-3 py-2">
          <div className="text-sm font-semibold">GridLune</div>
          <div className="text-xs text-muted-foreground" data-testid="app-version">
            {t("update.currentVersion")} v{version ?? "…"}
          </div>
        </div>
        <DropdownMenuSeparator className="mx-0 my-0" />
        <div className="px-3 py-3">
          <UpdateSection />
        </div>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
