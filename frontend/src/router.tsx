// The main window's routes: the root awaits the stored session; the layout `main-shell` is the
// frame; `/` is the library (part of the frame) and `/analysis` the analysis page, which needs
// laps in the analyzer.

import {
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  redirect,
  useNavigate,
} from "@tanstack/react-router";
import { lazy, Suspense, useState } from "react";
import { analyzerStore } from "./features/analyzer";
import { AppShell } from "./features/frame";
import { bootstrapSession } from "./services/session";

type AnalysisPageComponent = (typeof import("./features/analysis/AnalysisPage"))["default"];
// The page's component once its module is in: a visit after the preload below renders it
// straight away. Through lazy() it would suspend once even then, and React holds back the
// reveal of a suspended boundary for a while, which the user would wait for.
let analysisPageLoaded: AnalysisPageComponent | null = null;
const loadAnalysisPage = () =>
  import("./features/analysis/AnalysisPage").then((m) => {
    analysisPageLoaded = m.default;
    return m;
  });
const LazyAnalysisPage = lazy(loadAnalysisPage);

// The analysis page's code (and the channel options it asks for) is fetched and compiled as soon
// as the analyzer holds a lap, so Start Analyze does not wait for it after the laps are prepared.
let analysisPagePreloaded = false;
function preloadAnalysisPage(lapCount: number): void {
  if (analysisPagePreloaded || lapCount === 0) return;
  analysisPagePreloaded = true;
  loadAnalysisPage()
    .then((m) => m.loadChannelOptionsOnce())
    .catch(() => {
      analysisPagePreloaded = false; // the route's own load tries again and reports
    });
}
preloadAnalysisPage(analyzerStore.state.laps.length);
analyzerStore.subscribe(() => preloadAnalysisPage(analyzerStore.state.laps.length));

const rootRoute = createRootRoute({
  // Only the first call does work; later navigations get the settled result at once.
  beforeLoad: () => bootstrapSession(),
  component: Outlet,
});

const shellRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "main-shell",
  component: AppShell,
});

const libraryRoute = createRoute({
  getParentRoute: () => shellRoute,
  path: "/",
  component: () => null,
});

const analysisRoute = createRoute({
  getParentRoute: () => shellRoute,
  path: "/analysis",
  beforeLoad: () => {
    if (analyzerStore.state.laps.length === 0) throw redirect({ to: "/" });
  },
  component: function AnalysisRoute() {
    const navigate = useNavigate();
    // Chosen once per visit, so that the page is never swapped (and mounted anew) under it.
    const [AnalysisPage] = useState(() => analysisPageLoaded ?? LazyAnalysisPage);
    return (
      <Suspense fallback={null}>
        <AnalysisPage onBack={() => void navigate({ to: "/" })} />
      </Suspense>
    );
  },
});

export const routeTree = rootRoute.addChildren([
  shellRoute.addChildren([libraryRoute, analysisRoute]),
]);

export function createAppRouter() {
  return createRouter({ routeTree });
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module "@tanstack/react-router" {
  interface Register {
    router: AppRouter;
  }
}
