// The light and dark appearance: the user's choice (`light`, `dark` or `system`), kept in local
// storage, applied to the page (the class `dark` on the root element) and to the native window,
// and switched with a view transition (a circle that grows from the centre), or a colour fade
// where view transitions are missing or have failed once.

import { Store, useStore } from "@tanstack/react-store";
import { getCurrentWindow } from "../../shell";
import { asRecord, persistStore } from "./persistStore";

export type ThemeMode = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export interface ThemeState {
  mode: ThemeMode;
  resolved: ResolvedTheme;
}

export const THEME_KEY = "gridlune.theme";
const FADE_CLASS = "theme-transitioning";
const VIEW_TRANSITION_GUARD_MS = 700;
const FADE_MS = 500;
const STYLE_LIFETIME_MS = 3000;

function media(query: string): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia(query)
      : null;
  } catch {
    return null;
  }
}

const darkQuery = media("(prefers-color-scheme: dark)");
const reducedMotionQuery = media("(prefers-reduced-motion: reduce)");

let transitionRunning = false;
let viewTransitionWorks: boolean | null = null;

const isMode = (v: unknown): v is ThemeMode => v === "light" || v === "dark" || v === "system";

// Only `mode` carries over: `resolved` is computed again at every start.
export function validateThemeState(raw: unknown): Partial<ThemeState> {
  const o = asRecord(raw);
  return o && isMode(o.mode) ? { mode: o.mode } : {};
}

export function resolveMode(mode: ThemeMode, systemDark: boolean): ResolvedTheme {
  if (mode === "system") return systemDark ? "dark" : "light";
  return mode;
}

export const themeStore = new Store<ThemeState>({
  mode: "system",
  resolved: darkQuery?.matches ? "dark" : "light",
});
persistStore(themeStore, THEME_KEY, validateThemeState);

export function applyTheme(): void {
  const resolved = resolveMode(themeStore.state.mode, darkQuery?.matches ?? false);
  document.documentElement.classList.toggle("dark", resolved === "dark");
  if (themeStore.state.resolved !== resolved) themeStore.setState((s) => ({ ...s, resolved }));
  const mode = themeStore.state.mode;
  getCurrentWindow().then(
    (win) =>
      win
        .setTheme(mode === "system" ? null : mode)
        .catch((e) => console.warn("[theme] window.setTheme 失败:", e)),
    (e) => console.warn("[theme] window.setTheme 不可用:", e),
  );
}

function colourFade(): void {
  const root = document.documentElement;
  root.classList.add(FADE_CLASS);
  transitionRunning = true;
  requestAnimationFrame(() => applyTheme());
  setTimeout(() => {
    root.classList.remove(FADE_CLASS);
    transitionRunning = false;
  }, FADE_MS);
}

type TransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

function animatedApply(animate: boolean): void {
  if (!animate || reducedMotionQuery?.matches || transitionRunning) {
    applyTheme();
    return;
  }
  const doc = document as TransitionDocument;
  if (typeof doc.startViewTransition !== "function" || viewTransitionWorks === false) {
    colourFade();
    return;
  }
  const style = document.createElement("style");
  style.id = `theme-transition-${Date.now()}`;
  style.textContent =
    "::view-transition-old(root){animation:none}" +
    "::view-transition-new(root){animation:theme-circle-expand .45s ease-out;transform-origin:center}" +
    "@keyframes theme-circle-expand{from{clip-path:circle(0% at 50% 50%)}to{clip-path:circle(150% at 50% 50%)}}";
  document.head.appendChild(style);
  setTimeout(() => style.remove(), STYLE_LIFETIME_MS);
  transitionRunning = true;
  requestAnimationFrame(() => {
    try {
      doc.startViewTransition!.call(doc, () => applyTheme());
      viewTransitionWorks = true;
    } catch (e) {
      console.warn("[theme] startViewTransition 失败，回退 CSS 渐变过渡:", e);
      viewTransitionWorks = false;
      colourFade();
    }
  });
  setTimeout(() => {
    transitionRunning = false;
  }, VIEW_TRANSITION_GUARD_MS);
}

export function setThemeMode(mode: ThemeMode): void {
  themeStore.setState((s) => ({ ...s, mode }));
  animatedApply(true);
}

export function initTheme(): () => void {
  animatedApply(false);
  if (!darkQuery) return () => undefined;
  const onChange = () => {
    if (themeStore.state.mode === "system") animatedApply(false);
  };
  darkQuery.addEventListener("change", onChange);
  return () => darkQuery.removeEventListener("change", onChange);
}

export function useResolvedTheme(): ResolvedTheme {
  return useStore(themeStore, (s) => s.resolved);
}

export function useThemeMode(): ThemeMode {
  return useStore(themeStore, (s) => s.mode);
}
