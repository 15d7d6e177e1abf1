// What the log collector (main window) and the log viewer (inspect window) share: the entry
// record, the event names between the two windows, and the formatting of values and times.
// Secrets never leave the page: token fields, bearer credentials and Authorization values are
// masked in every text the collector records or reports.

export type LogLevel = "debug" | "info" | "warn" | "error";
export type LogSource = "frontend" | "backend";

export interface LogEntry {
  seq: number;
  ts: number;
  level: LogLevel;
  source: LogSource;
  message: string;
}

export const LOG_LEVELS: readonly LogLevel[] = ["debug", "info", "warn", "error"];
export const LOG_RING_SIZE = 1000;

export const INSPECT_WINDOW_LABEL = "inspect";
export const INSPECT_LOGS_EVENT = "inspect://logs";
export const INSPECT_SNAPSHOT_EVENT = "inspect://snapshot";
export const INSPECT_SYNC_REQUEST_EVENT = "inspect://sync-request";
export const INSPECT_OPENED_EVENT = "inspect://opened";
export { INSPECT_CLOSED_EVENT } from "../../commands";

export const MASK = "***";

const SECRET_PATTERNS: readonly [RegExp, string][] = [
  // "accessToken":"…", refresh_token=…, token: … (JSON, query strings, object dumps).
  [
    /((?:access|refresh|id|auth|bearer|window)?[_-]?token["']?\s*[:=]\s*["']?)[^"'\s&,;}]+/gi,
    `$1${MASK}`,
  ],
  // Authorization headers in any notation, whatever scheme they carry.
  [/(authorization["']?\s*[:=]\s*["']?)(?:bearer\s+|basic\s+)?[^"'\s,;}]+/gi, `$1${MASK}`],
  [/(x-gl-token["']?\s*[:=]\s*["']?)[^"'\s,;}]+/gi, `$1${MASK}`],
  [/\b(bearer\s+)[A-Za-z0-9\-._~+/]+=*/gi, `$1${MASK}`],
  // The window token in a launch address.
  [/([#&?]gl=)[^&\s"']+/g, `$1${MASK}`],
];

export function maskSecrets(text: string): string {
  let out = text;
  for (const [pattern, replacement] of SECRET_PATTERNS) out = out.replace(pattern, replacement);
  return out;
}

export function formatLogArg(value: unknown): string {
  if (value instanceof Error) return value.stack || value.message;
  if (typeof value === "string") return value;
  if (value === undefined) return "undefined";
  try {
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // a cycle, or a value JSON refuses: its plain form below
  }
  return String(value);
}

export function formatLogArgs(values: readonly unknown[]): string {
  return values.map(formatLogArg).join(" ");
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function formatLogTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

// Levels of the core's log lines: 1 and 2 debug, 3 info, 4 warn, 5 error, anything else info.
export function backendLevel(level: unknown): LogLevel {
  switch (level) {
    case 1:
    case 2:
      return "debug";
    case 4:
      return "warn";
    case 5:
      return "error";
    default:
      return "info";
  }
}
