import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("./shell", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));
const dialogOpen = vi.fn();
vi.mock("./shell/dialog", () => ({ open: (...args: unknown[]) => dialogOpen(...args) }));

import * as commands from "./commands";
import type { TelemetryFileInfo, TelemetryLapInfo, UserModel } from "./records";

const user = { userId: "7" } as UserModel;
const file = { filePath: "mem:ab" } as TelemetryFileInfo;
const lap = { lapNumber: 2 } as TelemetryLapInfo;
const mainFile = { filePath: "mem:cd" } as TelemetryFileInfo;
const mainLap = { lapNumber: 0 } as TelemetryLapInfo;

interface Case {
  call: () => Promise<unknown>;
  command: string;
  args: Record<string, unknown> | undefined;
}

// The 33 commands: name and argument record exactly as the core reads them.
const cases: Case[] = [
  { call: () => commands.getSession(), command: "get_session", args: undefined },
  {
    call: () => commands.saveSession("a", "r", user),
    command: "save_session",
    args: { accessToken: "a", refreshToken: "r", user },
  },
  { call: () => commands.clearSession(), command: "clear_session", args: undefined },
  {
    call: () => commands.refreshSession(null),
    command: "refresh_session",
    args: { staleAccessToken: null },
  },
  { call: () => commands.getConfig(), command: "get_config", args: undefined },
  {
    call: () => commands.setConfig({ closeBehavior: "exit" }),
    command: "set_config",
    args: { config: { closeBehavior: "exit" } },
  },
  { call: () => commands.isDevMode(), command: "is_dev_mode", args: undefined },
  {
    call: () => commands.handleCloseChoice("exit", true),
    command: "handle_close_choice",
    args: { choice: "exit", remember: true },
  },
  {
    call: () => commands.setLaunchAtLogin(true),
    command: "set_launch_at_login",
    args: { enabled: true },
  },
  {
    call: () => commands.isLaunchAtLoginSupported(),
    command: "is_launch_at_login_supported",
    args: undefined,
  },
  {
    call: () => commands.setShowWindowOnNextLaunch(false),
    command: "set_show_window_on_next_launch",
    args: { enabled: false },
  },
  { call: () => commands.checkUpdate(), command: "check_update", args: undefined },
  {
    call: () => commands.reportClientError({ name: "n", message: "m", location: "l", detail: "d" }),
    command: "report_client_error",
    args: { name: "n", message: "m", location: "l", detail: "d" },
  },
  { call: () => commands.getChannelOptions(), command: "get_channel_options", args: undefined },
  {
    call: () => commands.getDefaultTelemetryDir(),
    command: "get_default_telemetry_dir",
    args: undefined,
  },
  {
    call: () => commands.getChosenTelemetryDir(),
    command: "get_chosen_telemetry_dir",
    args: undefined,
  },
  {
    call: () => commands.listIbtFiles("/t"),
    command: "list_ibt_files",
    args: { directory: "/t" },
  },
  {
    call: () => commands.analyzeFile("/t/a.ibt"),
    command: "analyze_file",
    args: { path: "/t/a.ibt" },
  },
  {
    call: () => commands.scanIbtMeta("/t"),
    command: "scan_ibt_meta",
    args: { directory: "/t" },
  },
  {
    call: () => commands.analyzeBytes(new Uint8Array([0, 255, 7]), "mem:ab"),
    command: "analyze_bytes",
    args: { bytes: new Uint8Array([0, 255, 7]), key: "mem:ab" },
  },
  {
    call: () => commands.analyzeBytes([0, 255, 7], "mem:ab"),
    command: "analyze_bytes",
    args: { bytes: new Uint8Array([0, 255, 7]), key: "mem:ab" },
  },
  {
    call: () => commands.extractSeries(file, lap, "Speed", "km/h"),
    command: "extract_series",
    args: { file, lap, varName: "Speed", unit: "km/h" },
  },
  {
    call: () => commands.extractDelta(file, lap, mainFile, mainLap),
    command: "extract_delta",
    args: { file, lap, mainFile, mainLap },
  },
  {
    call: () => commands.extractTrackMap(file, lap),
    command: "extract_track_map",
    args: { file, lap },
  },
  { call: () => commands.ibtScan(), command: "ibt_scan", args: undefined },
  {
    call: () => commands.ibtUploadBatch("md5"),
    command: "ibt_upload_batch",
    args: { sourceMd5: "md5" },
  },
  {
    call: () => commands.ibtUploadParts("md5", [2, 3]),
    command: "ibt_upload_parts",
    args: { sourceMd5: "md5", partIndices: [2, 3] },
  },
  {
    call: () => commands.ibtRetryBatch("md5"),
    command: "ibt_retry_batch",
    args: { sourceMd5: "md5", partIndex: null },
  },
  {
    call: () => commands.ibtRetryBatch("md5", 4),
    command: "ibt_retry_batch",
    args: { sourceMd5: "md5", partIndex: 4 },
  },
  {
    call: () => commands.getIracingConnection(),
    command: "get_iracing_connection",
    args: undefined,
  },
  { call: () => commands.getIrmStatus(), command: "get_irm_status", args: undefined },
  {
    call: () => commands.readBusinessErrorCodes(),
    command: "read_business_error_codes",
    args: undefined,
  },
  {
    call: () => commands.writeBusinessErrorCodes("{}"),
    command: "write_business_error_codes",
    args: { content: "{}" },
  },
  { call: () => commands.readTrackAssets(), command: "read_track_assets", args: undefined },
  {
    call: () => commands.writeTrackAssets("[]"),
    command: "write_track_assets",
    args: { assets: "[]" },
  },
  {
    call: () => commands.readTrackSvg(12, "active"),
    command: "read_track_svg",
    args: { trackId: 12, layer: "active" },
  },
  {
    call: () => commands.writeTrackSvg(12, "<svg/>", "inactive"),
    command: "write_track_svg",
    args: { trackId: 12, layer: "inactive", svg: "<svg/>" },
  },
];

describe("command wrappers", () => {
  beforeEach(() => {
    invoke.mockReset();
    invoke.mockResolvedValue({ bytes: [], md5: "" });
  });

  it.each(cases.map((c) => [c.command, c] as const))("%s sends its record", async (_n, c) => {
    await c.call();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe(c.command);
    expect(args).toEqual(c.args);
  });

  it("turns split_local_lap's numbers into a byte buffer of the same length and content", async () => {
    const numbers = Array.from({ length: 300 }, (_, i) => i % 256);
    invoke.mockResolvedValue({ bytes: numbers, md5: "abc" });
    const lapBytes = await commands.splitLocalLap("/t/a.ibt", 3);
    expect(invoke).toHaveBeenCalledWith("split_local_lap", { path: "/t/a.ibt", lapNumber: 3 });
    expect(lapBytes.bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(lapBytes.bytes)).toEqual(numbers);
    expect(lapBytes.md5).toBe("abc");
  });

  it("passes a failing command's error text on unchanged", async () => {
    invoke.mockRejectedValue("批次不存在: x");
    await expect(commands.ibtUploadBatch("x")).rejects.toBe("批次不存在: x");
  });
});

describe("pickTelemetryDirectory", () => {
  beforeEach(() => {
    dialogOpen.mockReset();
  });

  it.each([
    ["a chosen folder", "/home/u/telemetry", "/home/u/telemetry"],
    ["a cancelled chooser", null, null],
    ["several paths", ["/a", "/b"], null],
  ])("yields the path for %s", async (_n, answer, expected) => {
    dialogOpen.mockResolvedValue(answer);
    expect(await commands.pickTelemetryDirectory()).toBe(expected);
    expect(dialogOpen).toHaveBeenCalledWith({
      directory: true,
      multiple: false,
      title: "Select Telemetry Directory",
    });
  });

  it("yields null when the dialog facility fails", async () => {
    dialogOpen.mockImplementation(async () => {
      throw "dialog unavailable";
    });
    expect(await commands.pickTelemetryDirectory()).toBeNull();
  });
});
