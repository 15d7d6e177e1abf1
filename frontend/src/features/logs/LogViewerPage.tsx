// The log window's page (its own module chunk): the only thing the inspect window runs. Holder
// until the log viewer is built.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function LogViewer() {
  return <div data-testid="log-viewer" className="h-full" />;
}

export function renderLogViewer(element: HTMLElement): void {
  createRoot(element).render(
    <StrictMode>
      <LogViewer />
    </StrictMode>,
  );
}
