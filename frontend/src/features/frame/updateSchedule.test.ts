import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const isDevMode = vi.fn();
const loadCurrentVersion = vi.fn();
const check = vi.fn();
vi.mock("../../commands", () => ({ isDevMode: () => isDevMode() }));
vi.mock("../update/updateFlow", () => ({
  loadCurrentVersion: () => loadCurrentVersion(),
  checkForUpdateSilently: () => check(),
}));

import { scheduleSilentUpdateCheck } from "./updateSchedule";

beforeEach(() => {
  vi.useFakeTimers();
  isDevMode.mockReset();
  loadCurrentVersion.mockReset();
  check.mockReset();
  loadCurrentVersion.mockResolvedValue(undefined);
  check.mockResolvedValue(undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the silent update check", () => {
  it("starts exactly once, 3,000 ms after mount, outside developer mode", async () => {
    isDevMode.mockResolvedValue(false);
    scheduleSilentUpdateCheck();
    await vi.advanceTimersByTimeAsync(2999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(check).toHaveBeenCalledTimes(1);
    expect(loadCurrentVersion).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["in developer mode", () => isDevMode.mockResolvedValue(true)],
    ["when developer mode cannot be read", () => isDevMode.mockRejectedValue("fail")],
  ])("never starts %s", async (_n, arrange) => {
    arrange();
    scheduleSilentUpdateCheck();
    await vi.advanceTimersByTimeAsync(10000);
    expect(check).not.toHaveBeenCalled();
  });

  it.each([
    ["before the timer is set", 0],
    ["while the timer runs", 1500],
  ])("does not start after teardown %s", async (_n, wait) => {
    isDevMode.mockResolvedValue(false);
    const teardown = scheduleSilentUpdateCheck();
    await vi.advanceTimersByTimeAsync(wait);
    teardown();
    await vi.advanceTimersByTimeAsync(10000);
    expect(check).not.toHaveBeenCalled();
  });
});
