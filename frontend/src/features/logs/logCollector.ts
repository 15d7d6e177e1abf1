// The main window's log collector (its own module chunk): the console, uncaught errors and
// unhandled rejections of the page and the core's log lines become one numbered stream. The
// last 1000 entries are kept; in developer mode new entries are forwarded to the inspect window
// every 100 ms and the whole ring is sent when it asks. Uncaught errors are reported to the core
// as client errors. Nothing here may raise a further error: every send and report ignores its
// own failure.

import { LOG_EVENT, reportClientError } from "../../commands";
import type { ClientErrorReport } from "../../clientRecords";
import { emitTo, listen } from "../../shell";
import {
  backendLevel,
  formatLogArg,
  formatLogArgs,
  INSPECT_LOGS_EVENT,
  INSPECT_SNAPSHOT_EVENT,
  INSPECT_SYNC_REQUEST_EVENT,
  INSPECT_WINDOW_LABEL,
  LOG_RING_SIZE,
  maskSecrets,
  type LogEntry,
  type LogLevel,
  type LogSource,
} from "./logFormat";

export const FORWARD_DELAY_MS = 100;

interface CollectorState {
  started: boolean;
  devMode: boolean;
  lastSeq: number;
  ring: LogEntry[];
  pending: LogEntry[];
  forwardScheduled: boolean;
}

const fresh = (): CollectorState => ({
  started: false,
  devMode: false,
  lastSeq: 0,
  ring: [],
  pending: [],
  forwardScheduled: false,
});

// The four fields of a client error; texts are masked before they leave the page.
export function clientErrorReport(value: unknown): ClientErrorReport {
  let report: ClientErrorReport;
  if (value instanceof Error) {
    const stack = value.stack || `${value.name}: ${value.message}`;
    const at = stack
      .split("\n")
      .map((l) => l.trim())
      .find((l) => l.startsWith("at "));
    report = {
      name: value.name || "Error",
      message: value.message,
      location: at ? at.slice(3) : "",
      detail: stack,
    };
  } else {
    const text = formatLogArg(value);
    report = { name: "UnknownError", message: text, location: "", detail: text };
  }
  return maskReport(report);
}

function maskReport(r: ClientErrorReport): ClientErrorReport {
  return {
    name: maskSecrets(r.name),
    message: maskSecrets(r.message),
    location: maskSecrets(r.location),
    detail: maskSecrets(r.detail),
  };
}

function send(report: ClientErrorReport): void {
  try {
    reportClientError(report).catch(() => undefined);
  } catch {
    // reporting never raises
  }
}

function errorText(value: unknown): string {
  return value instanceof Error ? value.stack || value.message : formatLogArgs([value]);
}

const CONSOLE_LEVELS: readonly [keyof Console & string, LogLevel][] = [
  ["log", "info"],
  ["debug", "debug"],
  ["info", "info"],
  ["warn", "warn"],
  ["error", "error"],
];

export type LogCollector = ReturnType<typeof createLogCollector>;

// One collector with its own ring; `devMode` forwards its entries to the inspect window. Only
// start() reaches the console, the page's error events and the core's log lines.
export function createLogCollector(devMode = false) {
  const state: CollectorState = { ...fresh(), devMode };

  function recordEntry(level: LogLevel, source: LogSource, message: string): LogEntry {
    const entry: LogEntry = {
      seq: ++state.lastSeq,
      ts: Date.now(),
      level,
      source,
      message: maskSecrets(message),
    };
    state.ring.push(entry);
    if (state.ring.length > LOG_RING_SIZE) state.ring.splice(0, state.ring.length - LOG_RING_SIZE);
    state.pending.push(entry);
    if (!state.forwardScheduled) {
      state.forwardScheduled = true;
      setTimeout(forward, FORWARD_DELAY_MS);
    }
    return entry;
  }

  function forward(): void {
    const entries = state.pending;
    state.pending = [];
    state.forwardScheduled = false;
    if (entries.length === 0 || !state.devMode) return;
    emitTo(INSPECT_WINDOW_LABEL, INSPECT_LOGS_EVENT, { entries }).catch(() => undefined);
  }

  function onUncaughtError(event: ErrorEvent): void {
    const hasError = event.error !== undefined && event.error !== null;
    const text =
      hasError && event.error instanceof Error
        ? event.error.stack || event.error.message
        : event.message;
    recordEntry("error", "frontend", `[uncaught] ${text}`);
    if (hasError) send(clientErrorReport(event.error));
    else
      send(
        maskReport({
          name: "Error",
          message: event.message,
          location: [event.filename, event.lineno, event.colno].join(":"),
          detail: event.message,
        }),
      );
  }

  function onUnhandledRejection(event: PromiseRejectionEvent): void {
    recordEntry("error", "frontend", `[unhandledrejection] ${errorText(event.reason)}`);
    send(clientErrorReport(event.reason));
  }

  function captureConsole(): void {
    for (const [method, level] of CONSOLE_LEVELS) {
      const original = (console[method] as (...args: unknown[]) => void).bind(console);
      (console as unknown as Record<string, (...args: unknown[]) => void>)[method] = (
        ...args: unknown[]
      ) => {
        original(...args);
        try {
          recordEntry(level, "frontend", formatLogArgs(args));
        } catch {
          // logging never raises
        }
      };
    }
  }

  function start(devMode: boolean): void {
    if (state.started) return;
    state.started = true;
    state.devMode = devMode;
    captureConsole();
    window.addEventListener("error", onUncaughtError);
    window.addEventListener("unhandledrejection", onUnhandledRejection);
    listen<{ level?: unknown; message?: unknown }>(LOG_EVENT, (e) => {
      const p = e.payload;
      if (p && typeof p.message === "string")
        recordEntry(backendLevel(p.level), "backend", p.message);
    }).catch(() => undefined);
    if (devMode) {
      listen(INSPECT_SYNC_REQUEST_EVENT, () => {
        emitTo(INSPECT_WINDOW_LABEL, INSPECT_SNAPSHOT_EVENT, {
          untilSeq: state.lastSeq,
          entries: [...state.ring],
        }).catch(() => undefined);
      }).catch(() => undefined);
    }
  }

  return {
    ring: (): readonly LogEntry[] => state.ring,
    recordEntry,
    onUncaughtError,
    onUnhandledRejection,
    start,
  };
}

// The page's collector.
const pageCollector = createLogCollector();

export function startLogCollector(devMode: boolean): void {
  pageCollector.start(devMode);
}
