// A failure as the driver reads it: a short line in the interface's language that says what
// happened and what to do, and behind a Details toggle the exact text underneath (the core's,
// the service's or the transport's), for a report or a search.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import type { ExplainedError } from "./explainError";

export function ErrorNotice({
  error,
  className,
  testId = "error-notice",
}: {
  error: ExplainedError;
  className?: string;
  testId?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const detail = error.detail !== "" && error.detail !== error.summary ? error.detail : "";
  return (
    <div role="alert" className={cn("min-w-0 text-sm", className)} data-testid={testId}>
      <p className="text-destructive" data-testid="error-summary">
        {error.summary}
        {detail && (
          <button
            type="button"
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
            className="ml-2 text-xs text-muted-foreground underline underline-offset-2 hover:text-foreground"
            data-testid="error-details-toggle"
          >
            {open ? t("common.hideDetails") : t("common.showDetails")}
          </button>
        )}
      </p>
      {detail && open && (
        <pre
          className="mt-1 max-h-40 overflow-auto rounded bg-muted px-2 py-1 text-left text-xs whitespace-pre-wrap break-all text-muted-foreground"
          data-testid="error-detail"
        >
          {detail}
        </pre>
      )}
    </div>
  );
}
