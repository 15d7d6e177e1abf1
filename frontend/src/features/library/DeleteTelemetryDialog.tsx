// Confirms the deletion of one of the user's cloud records. While the request runs the dialog
// cannot be dismissed; a refusal keeps it open with its text.

import { LoaderCircle, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../ui/dialog";
import type { TelemetryListItem } from "./listItems";

export function DeleteTelemetryDialog({
  item,
  onRemove,
  onClose,
}: {
  item: TelemetryListItem | null;
  onRemove: (item: TelemetryListItem) => Promise<boolean>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [deleting, setDeleting] = useState(false);
  const [failed, setFailed] = useState(false);
  // A new entry opens without the previous one's error.
  const [shownFor, setShownFor] = useState<TelemetryListItem | null>(null);
  if (item !== shownFor) {
    setShownFor(item);
    setFailed(false);
  }

  const remove = async () => {
    if (!item) return;
    setDeleting(true);
    setFailed(false);
    const ok = await onRemove(item);
    setDeleting(false);
    if (ok) onClose();
    else setFailed(true);
  };

  return (
    <Dialog open={item !== null} onOpenChange={(open) => !open && !deleting && onClose()}>
      <DialogContent
        className="max-w-md"
        closeLabel={deleting ? undefined : t("common.cancel")}
        onEscapeKeyDown={(e) => deleting && e.preventDefault()}
        onPointerDownOutside={(e) => deleting && e.preventDefault()}
        onInteractOutside={(e) => deleting && e.preventDefault()}
        data-testid="delete-dialog"
      >
        <DialogHeader>
          <DialogTitle className="text-destructive">{t("library.deleteTelemetry")}</DialogTitle>
          <DialogDescription className="[overflow-wrap:anywhere]">
            {t("library.deleteConfirmDesc", { name: item?.displayName ?? "" })}
          </DialogDescription>
        </DialogHeader>
        {failed && (
          <p className="text-sm text-destructive" role="alert">
            {t("library.deleteFailed")}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" disabled={deleting} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button variant="destructive" disabled={deleting} onClick={() => void remove()}>
            {deleting ? <LoaderCircle className="animate-spin" /> : <Trash2 />}
            {t("common.delete")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
