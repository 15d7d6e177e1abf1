// Asks, on a close of the main window, whether to keep running in the tray (minimized where
// there is no tray) or to quit, and whether to remember the answer. Dismissing the dialog
// answers nothing: the window stays open.

import { LogOut, Minimize2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { handleCloseChoice } from "../../commands";
import { Button } from "../../ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from "../../ui/dialog";

export interface CloseConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // Whether keeping the program running hides the window in the tray; without a tray the window
  // is minimized, and the dialog says so.
  tray?: boolean;
}

export function CloseConfirmDialog({ open, onOpenChange, tray = true }: CloseConfirmDialogProps) {
  const { t } = useTranslation();
  const [remember, setRemember] = useState(false);
  // Every opening starts unticked (state adjusted during render, not in an effect).
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setRemember(false);
  }

  const choose = (choice: "hide" | "exit") => {
    onOpenChange(false);
    handleCloseChoice(choice, remember).catch((e) => console.error("[close] 处理关闭选择失败:", e));
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-sm" data-testid="close-confirm-dialog">
        <DialogHeader>
          <DialogTitle>{t("settings.closeConfirmTitle")}</DialogTitle>
          <DialogDescription>
            {t(tray ? "settings.closeConfirmDesc" : "settings.closeConfirmDescNoTray")}
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <Button className="w-full" onClick={() => choose("hide")} data-testid="close-hide">
            <Minimize2 className="size-4" />
            {t(tray ? "settings.closeHide" : "settings.closeMinimize")}
          </Button>
          <Button
            variant="outline"
            className="w-full"
            onClick={() => choose("exit")}
            data-testid="close-exit"
          >
            <LogOut className="size-4 text-destructive" />
            {t("settings.closeExit")}
          </Button>
        </div>
        <div className="flex items-center gap-2">
          <input
            id="close-remember"
            type="checkbox"
            className="size-4 accent-primary"
            checked={remember}
            onChange={(e) => setRemember(e.target.checked)}
          />
          <label htmlFor="close-remember" className="text-sm text-muted-foreground select-none">
            {t("settings.closeRemember")}
          </label>
        </div>
      </DialogContent>
    </Dialog>
  );
}
