import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { initI18n } from "./i18n";
import { adoptWindowToken } from "./shell";

// The token leaves the address before anything reads it.
adoptWindowToken();
initI18n();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
