import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateMetadata } from "../../records";
import type { DownloadEvent } from "../../shell";
import { createUpdateFlow, type UpdateFlow } from "./updateFlow";

const meta = (version: string, body?: string): UpdateMetadata => ({
  rid: 7,
  currentVersion: "1.0.0",
  version,
  date: "2026-01-01",
  body,
  rawJson: {},
});

// The flow under test, made afresh with its fakes by fakes().
let flow: UpdateFlow;

function fakes(over: Record<string, unknown> = {}) {
  const calls: string[] = [];
  const deps = {
    checkUpdate: vi.fn(async () => meta("2.0.0", "notes")),
    getVersion: vi.fn(async () => "1.0.0"),
    setShowWindowOnNextLaunch: vi.fn(async (on: boolean) => void calls.push(`marker:${on}`)),
    downloadAndInstall: vi.fn(async (_rid: number, on: (e: DownloadEvent) => void) => {
      on({ event: "Started", data: { contentLength: 200 } });
      on({ event: "Progress", data: { chunkLength: 100 } });
      calls.push(`progress:${flow.store.state.progress}`);
      on({ event: "Progress", data: { chunkLength: 99 } });
      calls.push(`progress:${flow.store.state.progress}`);
      on({ event: "Finished" });
      calls.push(`progress:${flow.store.state.progress}`);
    }),
    relaunch: vi.fn(async () => void calls.push("relaunch")),
    ...over,
  };
  flow = createUpdateFlow(deps);
  return { deps, calls };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("checks", () => {
  it.each([
    {
      name: "an update is found",
      check: async () => meta("2.0.0", "notes"),
      silent: true,
      expected: {
        status: "available",
        hasChecked: true,
        availableVersion: "2.0.0",
        notes: "notes",
      },
    },
    {
      name: "an update without notes",
      check: async () => meta("2.0.0"),
      silent: false,
      expected: { status: "available", availableVersion: "2.0.0", notes: null },
    },
    {
      name: "nothing is found",
      check: async () => null,
      silent: false,
      expected: { status: "idle", hasChecked: true, availableVersion: null, error: null },
    },
    {
      name: "a silent check fails",
      check: async () => Promise.reject("检查更新失败: down"),
      silent: true,
      expected: { status: "idle", hasChecked: false, error: null },
    },
    {
      name: "a manual check fails",
      check: async () => Promise.reject("检查更新失败: down"),
      silent: false,
      expected: { status: "error", hasChecked: false, error: "检查更新失败: down" },
    },
  ])("$name", async ({ check, silent, expected }) => {
    fakes({ checkUpdate: vi.fn(check) });
    await flow.checkForUpdate(silent);
    expect(flow.store.state).toMatchObject(expected);
  });

  it("a failed silent check keeps an update already known", async () => {
    const { deps } = fakes();
    await flow.checkForUpdate(true);
    deps.checkUpdate.mockRejectedValueOnce("down");
    await flow.checkForUpdate(true);
    expect(flow.store.state).toMatchObject({
      status: "idle",
      availableVersion: "2.0.0",
      notes: "notes",
    });
  });

  it("ignores a check or a download asked for while busy", async () => {
    let release: (v: UpdateMetadata | null) => void = () => undefined;
    const { deps } = fakes({
      checkUpdate: vi.fn(() => new Promise<UpdateMetadata | null>((r) => (release = r))),
    });
    const first = flow.checkForUpdate(false);
    await flow.checkForUpdate(false);
    await flow.downloadAndInstallUpdate();
    expect(deps.checkUpdate).toHaveBeenCalledTimes(1);
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
    release(null);
    await first;
  });

  it("loads the version once", async () => {
    const { deps } = fakes();
    await flow.loadCurrentVersion();
    await flow.loadCurrentVersion();
    expect(flow.store.state.currentVersion).toBe("1.0.0");
    expect(deps.getVersion).toHaveBeenCalledTimes(1);
  });
});

describe("download and install", () => {
  it("sets the marker, shows progress capped at 99 until Finished, then restarts", async () => {
    const { deps, calls } = fakes();
    await flow.checkForUpdate(true);
    await flow.downloadAndInstallUpdate();
    expect(deps.downloadAndInstall).toHaveBeenCalledWith(7, expect.any(Function));
    expect(calls).toEqual([
      "marker:true",
      "progress:50",
      "progress:99",
      "progress:100",
      "marker:true",
      "relaunch",
    ]);
    expect(flow.store.state).toMatchObject({ status: "downloaded", progress: 100 });
  });

  it("without a reported size shows 0% until Finished", async () => {
    const seen: (number | null)[] = [];
    fakes({
      downloadAndInstall: vi.fn(async (_rid: number, on: (e: DownloadEvent) => void) => {
        on({ event: "Started", data: {} });
        on({ event: "Progress", data: { chunkLength: 500 } });
        seen.push(flow.store.state.progress);
        on({ event: "Finished" });
        seen.push(flow.store.state.progress);
      }),
    });
    await flow.checkForUpdate(true);
    await flow.downloadAndInstallUpdate();
    expect(seen).toEqual([0, 100]);
  });

  it("a failed install clears the marker and shows the error", async () => {
    const { calls } = fakes({
      downloadAndInstall: vi.fn(async () => Promise.reject("signature mismatch")),
    });
    await flow.checkForUpdate(true);
    await flow.downloadAndInstallUpdate();
    expect(calls).toEqual(["marker:true", "marker:false"]);
    expect(flow.store.state).toMatchObject({ status: "error", error: "signature mismatch" });
    flow.dismissUpdateError();
    expect(flow.store.state).toMatchObject({
      status: "idle",
      error: null,
      availableVersion: "2.0.0",
    });
  });

  it("with no update at hand checks once, quietly, and stays idle when nothing is found", async () => {
    const { deps } = fakes({ checkUpdate: vi.fn(async () => null) });
    await flow.downloadAndInstallUpdate();
    expect(deps.checkUpdate).toHaveBeenCalledTimes(1);
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
    expect(flow.store.state).toMatchObject({ status: "idle", hasChecked: false, error: null });
  });

  it("a channel change forgets the found update", async () => {
    const { deps } = fakes();
    await flow.checkForUpdate(true);
    flow.resetUpdater();
    expect(flow.store.state).toMatchObject({
      status: "idle",
      hasChecked: false,
      availableVersion: null,
    });
    deps.checkUpdate.mockResolvedValueOnce(null as unknown as UpdateMetadata);
    await flow.downloadAndInstallUpdate();
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
  });
});
