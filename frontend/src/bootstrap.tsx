// Start-up of the page, in either window. The window label decides: `inspect` runs only the log
// viewer; `main` starts its background services and mounts the routes.

import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isDevMode } from "./commands";
import { initTheme } from "./features/theme";
import "./i18n";
import { createAppRouter } from "./router";
import { ensureBusinessErrorCodesLoaded } from "./services/errorCodes";
import { loadServerConfig } from "./services/serverConfig";
import "./services/session";
import { getCurrentWindow } from "./shell";

// Outside the shell (no window facility), the query key `inspect` selects the log viewer.
export async function isInspectWindow(): Promise<boolean> {
  try {
    const win = await getCurrentWindow();
    return win.label === "inspect";
  } catch {
    return new URLSearchParams(window.location.search).has("inspect");
  }
}

function startLogCollector(): void {
  Promise.all([import("./features/logs/logCollector"), isDevMode().catch(() => false)])
    .then(([collector, devMode]) => collector.startLogCollector(devMode))
    .catch((e) => console.error("Failed to start log collector:", e));
}

export async function bootstrapInterface(): Promise<void> {
  initTheme();
  const root = document.getElementById("root");
  if (!root) return;

  if (await isInspectWindow()) {
    const { renderLogViewer } = await import("./features/logs/LogViewerPage");
    renderLogViewer(root);
    return;
  }

  startLogCollector();
  void loadServerConfig();
  ensureBusinessErrorCodesLoaded().catch((e) =>
    console.error("Failed to load business error codes:", e),
  );

  const router = createAppRouter();
  createRoot(root).render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
}
