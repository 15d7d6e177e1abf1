import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const reportClientError = vi.fn(async (_r: unknown) => undefined);
const emitTo = vi.fn(async (..._args: unknown[]) => undefined);
vi.mock("../../commands", () => ({
  LOG_EVENT: "log://log",
  INSPECT_CLOSED_EVENT: "inspect://closed",
  reportClientError: (r: unknown) => reportClientError(r),
}));
const emit = vi.fn(async (..._args: unknown[]) => undefined);
// Registrations answer at once unless a test holds them back.
let holdRegistrations: Promise<void> | null = null;
const listen = vi.fn(async (..._args: unknown[]) => {
  if (holdRegistrations) await holdRegistrations;
  return () => undefined;
});
vi.mock("../../shell", () => ({
  emit: (...a: unknown[]) => emit(...a),
  emitTo: (...a: unknown[]) => emitTo(...a),
  listen: (...a: unknown[]) => listen(...a),
}));

import { clientErrorReport, createLogCollector, type LogCollector } from "./logCollector";
import { countLevels, filterEntries, isNearBottom } from "./logFilter";
import {
  backendLevel,
  formatLogArg,
  formatLogArgs,
  formatLogTime,
  maskSecrets,
  type LogEntry,
} from "./logFormat";
import { appendBatch, connectLogStream, mergeSnapshot } from "./logViewerStore";

const entry = (seq: number, over: Partial<LogEntry> = {}): LogEntry => ({
  seq,
  ts: 0,
  level: "info",
  source: "frontend",
  message: `m${seq}`,
  ...over,
});

// A collector of its own for each case, in developer mode unless the case makes another.
let collector: LogCollector;

beforeEach(() => {
  vi.useFakeTimers();
  collector = createLogCollector(true);
  reportClientError.mockClear();
  emitTo.mockClear();
});
afterEach(() => vi.useRealTimers());

describe("formatting", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  const err = new Error("boom");
  const fn = () => 1;
  it.each([
    ["a text", "plain", "plain"],
    ["undefined", undefined, "undefined"],
    ["null", null, "null"],
    ["a number", 4.5, "4.5"],
    ["an object", { a: [1, "x"] }, '{"a":[1,"x"]}'],
    ["a cycle", cyclic, "[object Object]"],
    ["a function", fn, String(fn)],
    ["an error", err, err.stack],
  ])("%s", (_name, value, text) => {
    expect(formatLogArg(value)).toBe(text);
  });

  it("joins values with one blank and writes times with milliseconds", () => {
    expect(formatLogArgs(["a", 1, { b: 2 }])).toBe('a 1 {"b":2}');
    const t = new Date(2026, 0, 2, 3, 4, 5, 6).getTime();
    expect(formatLogTime(t)).toBe("03:04:05.006");
  });

  it.each([
    [1, "debug"],
    [2, "debug"],
    [3, "info"],
    [4, "warn"],
    [5, "error"],
    [7, "info"],
    [undefined, "info"],
  ])("core level %s is %s", (level, mapped) => {
    expect(backendLevel(level)).toBe(mapped);
  });
});

describe("masking", () => {
  it.each([
    ['{"accessToken":"eyJabc.def","x":1}', '{"accessToken":"***","x":1}'],
    ['{"refreshToken": "r-123"}', '{"refreshToken": "***"}'],
    ["Authorization: Bearer abc.def-ghi", "Authorization: ***"],
    ['headers {"Authorization":"Basic dXNlcjpw"}', 'headers {"Authorization":"***"}'],
    ["sent bearer xyz123== to hub", "sent bearer *** to hub"],
    ["http://127.0.0.1:1/#gl=secretwindowtoken", "http://127.0.0.1:1/#gl=***"],
    ["url?token=abc&page=2", "url?token=***&page=2"],
    ["X-GL-Token: t0k", "X-GL-Token: ***"],
    ["nothing secret: 3 tokens left", "nothing secret: 3 tokens left"],
  ])("%s", (text, masked) => {
    expect(maskSecrets(text)).toBe(masked);
  });
});

describe("client error reports", () => {
  it("takes the error's name, message, first 'at' line and stack, masked", () => {
    const e = new TypeError("bad accessToken=abc123");
    e.stack = "TypeError: bad accessToken=abc123\n    at load (http://x/app.js:1:2)\n    at y";
    expect(clientErrorReport(e)).toEqual({
      name: "TypeError",
      message: "bad accessToken=***",
      location: "load (http://x/app.js:1:2)",
      detail: "TypeError: bad accessToken=***\n    at load (http://x/app.js:1:2)\n    at y",
    });
  });

  it("reports other values as UnknownError with their JSON text", () => {
    expect(clientErrorReport({ code: 5 })).toEqual({
      name: "UnknownError",
      message: '{"code":5}',
      location: "",
      detail: '{"code":5}',
    });
  });

  it("an uncaught error without an error object reports file, line and column", () => {
    collector.onUncaughtError(
      new ErrorEvent("error", { message: "Script error", filename: "app.js", lineno: 3, colno: 9 }),
    );
    expect(reportClientError).toHaveBeenCalledWith({
      name: "Error",
      message: "Script error",
      location: "app.js:3:9",
      detail: "Script error",
    });
    expect(collector.ring().at(-1)?.message).toBe("[uncaught] Script error");
  });

  it("a rejection with a plain object is recorded as JSON and reported as UnknownError", () => {
    const event = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(event, "reason", { value: { why: "x" } });
    collector.onUnhandledRejection(event);
    expect(collector.ring().at(-1)).toMatchObject({
      level: "error",
      source: "frontend",
      message: '[unhandledrejection] {"why":"x"}',
    });
    expect(reportClientError).toHaveBeenCalledWith(
      expect.objectContaining({ name: "UnknownError", message: '{"why":"x"}' }),
    );
  });
});

describe("the ring and forwarding", () => {
  it("keeps the last 1000 entries and forwards new ones in one batch after 100 ms", async () => {
    for (let i = 0; i < 1001; i++) collector.recordEntry("info", "frontend", `line ${i}`);
    const ring = collector.ring();
    expect(ring.length).toBe(1000);
    expect(ring[0].seq).toBe(2);
    expect(emitTo).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(emitTo).toHaveBeenCalledTimes(1);
    const [target, event, payload] = emitTo.mock.calls[0] as [
      string,
      string,
      { entries: LogEntry[] },
    ];
    expect([target, event, payload.entries.length]).toEqual(["inspect", "inspect://logs", 1001]);
  });

  it("forwards nothing outside developer mode", async () => {
    collector = createLogCollector(false);
    collector.recordEntry("warn", "backend", "x");
    await vi.advanceTimersByTimeAsync(200);
    expect(emitTo).not.toHaveBeenCalled();
  });

  it("masks secrets before an entry is kept", () => {
    collector.recordEntry("info", "frontend", 'login {"accessToken":"abc"}');
    expect(collector.ring().at(-1)?.message).toBe('login {"accessToken":"***"}');
  });
});

describe("the viewer's copy", () => {
  it("skips entries already held and keeps the last 1000", () => {
    let s = appendBatch({ entries: [], maxSeq: 0 }, [entry(1), entry(2)]);
    s = appendBatch(s, [entry(2), entry(3)]);
    expect(s.entries.map((e) => e.seq)).toEqual([1, 2, 3]);
    expect(s.maxSeq).toBe(3);
    expect(appendBatch(s, [])).toBe(s);
    const many = Array.from({ length: 1001 }, (_, i) => entry(i + 4));
    s = appendBatch(s, many);
    expect(s.entries.length).toBe(1000);
    expect(s.entries[0].seq).toBe(5);
  });

  it("a snapshot replaces what it covers and keeps what came after it", () => {
    const held = { entries: [entry(3), entry(9), entry(10)], maxSeq: 10 };
    const s = mergeSnapshot(held, 8, [entry(1), entry(2), entry(3), entry(8)]);
    expect(s.entries.map((e) => e.seq)).toEqual([1, 2, 3, 8, 9, 10]);
    expect(s.maxSeq).toBe(10);
    const next = appendBatch(s, [entry(10), entry(11)]);
    expect(next.entries.map((e) => e.seq)).toEqual([1, 2, 3, 8, 9, 10, 11]);
  });

  it("filters by level, source and a search in any case; counts all held", () => {
    const entries = [
      entry(1, { level: "warn", source: "frontend", message: "Disk ALMOST full" }),
      entry(2, { level: "warn", source: "backend", message: "disk almost full" }),
      entry(3, { level: "info", source: "frontend", message: "disk fine" }),
      entry(4, { level: "warn", source: "frontend", message: "cpu hot" }),
    ];
    const shown = filterEntries(entries, {
      level: "warn",
      source: "frontend",
      search: "  aLMost ",
    });
    expect(shown.map((e) => e.seq)).toEqual([1]);
    expect(filterEntries(entries, { level: "all", source: "all", search: "" }).length).toBe(4);
    expect(countLevels(entries)).toEqual({ debug: 0, info: 1, warn: 3, error: 0 });
  });

  it("asks for the snapshot only once it listens to batches and snapshots, then says it is open", async () => {
    vi.useRealTimers();
    emit.mockClear();
    listen.mockClear();
    let release!: () => void;
    holdRegistrations = new Promise((r) => (release = r));
    const teardown = connectLogStream();
    await new Promise((r) => setTimeout(r, 0));
    expect(listen.mock.calls.map((c) => c[0])).toEqual(["inspect://logs", "inspect://snapshot"]);
    expect(emit).not.toHaveBeenCalled();
    holdRegistrations = null;
    release();
    await vi.waitFor(() => expect(emit).toHaveBeenCalledTimes(2));
    expect(emit.mock.calls.map((c) => c[0])).toEqual([
      "inspect://sync-request",
      "inspect://opened",
    ]);
    teardown();
  });

  it.each([
    [1000, 500, 480, true],
    [1000, 500, 477, true],
    [1000, 500, 476, false],
    [1000, 0, 400, false],
  ])("height %d, top %d, visible %d: following %s", (h, top, visible, follow) => {
    expect(isNearBottom(h, top, visible)).toBe(follow);
  });
});
