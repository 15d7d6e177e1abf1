import { beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { payload: unknown }) => void;
const handlers = new Map<number, Handler>();
let nextId = 0;
let release: () => void = () => undefined;
const listen = vi.fn();
const invoke = vi.fn();
vi.mock("../../shell", () => ({
  listen: (event: string, h: Handler) => listen(event, h),
  invoke: (...a: unknown[]) => invoke(...a),
}));

import { subscribeCloseRequested } from "./subscribeCloseRequested";

function registerNow(event: string, h: Handler) {
  expect(event).toBe("window://close-requested");
  const id = ++nextId;
  handlers.set(id, h);
  return Promise.resolve(() => handlers.delete(id));
}

function registerLater(event: string, h: Handler) {
  return new Promise<() => void>((done) => {
    release = () => done(registerNow(event, h) as unknown as () => void);
  }).then((p) => p);
}

beforeEach(() => {
  handlers.clear();
  listen.mockReset();
});

describe("subscribeCloseRequested", () => {
  it("runs the action for every event while subscribed, and never after teardown", async () => {
    listen.mockImplementation(registerNow);
    const action = vi.fn();
    const teardown = subscribeCloseRequested(action);
    await Promise.resolve();
    for (const h of handlers.values()) h({ payload: { tray: true } });
    expect(action).toHaveBeenCalledTimes(1);
    teardown();
    expect(handlers.size).toBe(0);
  });

  it.each([
    { payload: { tray: true }, tray: true },
    { payload: { tray: false }, tray: false },
    // An older core sent no payload: it always had a tray.
    { payload: null, tray: true },
  ])("tells the action whether there is a tray: $payload", async ({ payload, tray }) => {
    listen.mockImplementation(registerNow);
    const action = vi.fn();
    const teardown = subscribeCloseRequested(action);
    await Promise.resolve();
    for (const h of handlers.values()) h({ payload });
    expect(action).toHaveBeenCalledWith(tray);
    teardown();
  });

  it("removes a listener whose registration completes after teardown", async () => {
    listen.mockImplementation(registerLater);
    const teardown = subscribeCloseRequested(vi.fn());
    teardown();
    release();
    await vi.waitFor(() => expect(listen).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(handlers.size).toBe(0);
  });

  it("logs a failed registration", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    listen.mockRejectedValue("no events");
    subscribeCloseRequested(vi.fn());
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    error.mockRestore();
  });
});
