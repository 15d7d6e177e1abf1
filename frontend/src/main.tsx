import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { initI18n } from "./i18n";
import { adoptWindowToken, connectWindow } from "./shell";

// The token leaves the address before anything reads it. The window's stream opens at once: it
// carries its events and late answers, and tells the program the page is open.
if (adoptWindowToken()) connectWindow();
initI18n();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
