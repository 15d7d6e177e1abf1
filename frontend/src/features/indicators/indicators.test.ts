import { afterEach, describe, expect, it, vi } from "vitest";
import type { IrmStatus } from "../../records";
import { formatSpeed, iracingLook, irmVisible } from "./indicatorModel";
import { pollIrmStatus } from "./IrmIndicator";

const irm = (over: Partial<IrmStatus> = {}): IrmStatus => ({
  recording: false,
  enabled: true,
  capturing: false,
  pending: 0,
  inFlight: false,
  retrying: 0,
  uploadedParts: 0,
  speedBps: 0,
  lastError: null,
  ...over,
});

afterEach(() => vi.useRealTimers());

describe("simulator indicator", () => {
  it.each([
    [{ supported: true, connected: true }, "connected"],
    [{ supported: true, connected: false }, "disconnected"],
    [{ supported: false, connected: true }, "unsupported"],
    [{ supported: false, connected: false }, "unsupported"],
  ])("%o reads %s", (status, look) => {
    expect(iracingLook(status)).toBe(look);
  });
});

describe("live-capture indicator", () => {
  it.each([
    ["no status yet", null, false],
    ["enabled with nothing to tell", irm(), false],
    ["switched off, even with an error", irm({ enabled: false, lastError: "part#1 x" }), false],
    ["recording", irm({ recording: true }), true],
    ["an upload in flight", irm({ inFlight: true }), true],
    ["segments waiting", irm({ pending: 2 }), true],
    ["segments sent", irm({ uploadedParts: 3 }), true],
    ["an error", irm({ lastError: "part#2 timeout" }), true],
    ["capturing alone is not shown", irm({ capturing: true }), false],
  ])("%s", (_name, status, visible) => {
    expect(irmVisible(status)).toBe(visible);
  });

  it.each([
    [0, ""],
    [-5, ""],
    [511, "0 KB/s"],
    [1024, "1 KB/s"],
    [1048575, "1024 KB/s"],
    [1048576, "1.0 MB/s"],
    [2621440, "2.5 MB/s"],
  ])("speed %d reads %j", (bps, text) => {
    expect(formatSpeed(bps)).toBe(text);
  });

  it("polls at once and every second, ignores failures and drops answers after the stop", async () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    let n = 0;
    let late: ((s: IrmStatus) => void) | null = null;
    const read = vi.fn(() => {
      n += 1;
      if (n === 2) return Promise.reject("down");
      if (n === 4) return new Promise<IrmStatus>((r) => (late = r));
      return Promise.resolve(irm({ uploadedParts: n }));
    });
    const stop = pollIrmStatus((s) => seen.push(s.uploadedParts), read);
    await vi.advanceTimersByTimeAsync(3000);
    expect(read).toHaveBeenCalledTimes(4);
    stop();
    late!(irm({ uploadedParts: 99 }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(read).toHaveBeenCalledTimes(4);
    expect(seen).toEqual([1, 3]);
  });
});
