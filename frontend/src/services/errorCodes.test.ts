import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const readCache = vi.fn();
const writeCache = vi.fn();
const shellFetch = vi.fn();
vi.mock("../commands", () => ({
  readBusinessErrorCodes: () => readCache(),
  writeBusinessErrorCodes: (c: string) => writeCache(c),
  getConfig: async () => ({ bizServer: "https://api.test/", fsServer: "https://hub.test" }),
}));
vi.mock("../shell", () => ({ fetch: (...a: unknown[]) => shellFetch(...a) }));

import i18n from "../i18n";
import { createErrorCodes, normalizeErrorCodes, type ErrorCodes } from "./errorCodes";
import { resetServerConfigForTests } from "./serverConfig";

const CODES = [
  { code: -1, desc: "服务繁忙", enDesc: "Service busy" },
  { code: 30019, desc: "登录已过期", enDesc: "Sign-in expired" },
  { code: 12, desc: 5, enDesc: "x" },
];

function serviceReply(body: unknown) {
  return new Response(JSON.stringify(body), { status: 200 });
}

// A dictionary of its own for each case.
let codes: ErrorCodes;

beforeEach(() => {
  codes = createErrorCodes();
  resetServerConfigForTests();
  readCache.mockReset();
  writeCache.mockReset();
  shellFetch.mockReset();
  writeCache.mockResolvedValue(null);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

describe("normalizeErrorCodes", () => {
  it.each([
    ["not a list", { code: 1 }, []],
    ["non-objects and text codes dropped", [1, null, { code: "12", desc: "a" }], []],
    [
      "descriptions that are not text become empty",
      [{ code: 12, desc: 5, enDesc: "x" }],
      [{ code: 12, desc: "", enDesc: "x" }],
    ],
  ])("%s", (_n, input, expected) => {
    expect(normalizeErrorCodes(input)).toEqual(expected);
  });
});

describe("ensureBusinessErrorCodesLoaded", () => {
  it("uses the cache as it is and never asks the service", async () => {
    readCache.mockResolvedValue(JSON.stringify({ fetchedAt: 1, codes: CODES }));
    await codes.ensureBusinessErrorCodesLoaded();
    expect(shellFetch).not.toHaveBeenCalled();
    expect(codes.businessErrorText(30019)).toBe("Sign-in expired");
  });

  it.each([
    ["absent", null],
    ["empty", ""],
    ["with no codes", JSON.stringify({ fetchedAt: 1, codes: [] })],
    ["unreadable", "{not json"],
  ])("asks the service once when the cache is %s, and writes the cache", async (_n, cache) => {
    readCache.mockResolvedValue(cache);
    shellFetch.mockResolvedValue(serviceReply({ success: true, code: 0, data: CODES }));
    await Promise.all([
      codes.ensureBusinessErrorCodesLoaded(),
      codes.ensureBusinessErrorCodesLoaded(),
    ]);
    await codes.ensureBusinessErrorCodesLoaded();
    expect(shellFetch).toHaveBeenCalledTimes(1);
    const [url, init] = shellFetch.mock.calls[0];
    expect(url).toBe("https://api.test/common/error-codes");
    expect((init as RequestInit).headers).toBeUndefined();
    expect(writeCache).toHaveBeenCalledTimes(1);
    const written = JSON.parse(writeCache.mock.calls[0][0]);
    expect(written.codes).toHaveLength(3);
    expect(typeof written.fetchedAt).toBe("number");
  });

  it.each([
    ["a failed reply", { success: false, code: 500, message: "boom" }],
    ["an empty dictionary", { success: true, code: 0, data: [] }],
  ])("writes no cache for %s", async (_n, body) => {
    readCache.mockResolvedValue(null);
    shellFetch.mockResolvedValue(serviceReply(body));
    await codes.ensureBusinessErrorCodesLoaded();
    expect(writeCache).not.toHaveBeenCalled();
    expect(codes.businessErrorText(30019)).toBeNull();
  });

  it("survives a transport failure with an empty dictionary", async () => {
    readCache.mockRejectedValue("read failed");
    shellFetch.mockRejectedValue("Failed to connect");
    await expect(codes.ensureBusinessErrorCodesLoaded()).resolves.toBeUndefined();
    expect(codes.genericErrorMessage()).toBeNull();
  });
});

describe("error texts", () => {
  beforeEach(async () => {
    readCache.mockResolvedValue(JSON.stringify({ fetchedAt: 1, codes: CODES }));
    await codes.ensureBusinessErrorCodesLoaded();
  });

  it.each([
    ["a code as text", { success: false, code: "30019" }, "Sign-in expired"],
    ["an unknown code", { success: false, code: 777, message: "own" }, "Service busy"],
    ["a success", { success: true, code: 30019, errorMsg: "e", message: "m" }, "e"],
    ["a success without errorMsg", { success: true, message: "m" }, "m"],
    ["a success without texts", { success: true }, "fallback"],
  ])("shows %s", (_n, reply, expected) => {
    expect(codes.responseErrorMessage(reply, "fallback")).toBe(expected);
  });

  it("falls back to the reply's own texts with an empty dictionary", () => {
    codes = createErrorCodes();
    expect(
      codes.responseErrorMessage({ success: false, code: 1, errorMsg: "e", message: "m" }, "f"),
    ).toBe("e");
    expect(codes.responseErrorMessage({ success: false, code: 1, message: "m" }, "f")).toBe("m");
    expect(codes.responseErrorMessage({ success: false, code: 1 }, "f")).toBe("f");
  });

  it("reads the Chinese description in Chinese and none when it is empty", async () => {
    await i18n.changeLanguage("zh");
    expect(codes.businessErrorText(30019)).toBe("登录已过期");
    expect(codes.businessErrorText(12)).toBeNull();
    await i18n.changeLanguage("en");
    expect(codes.businessErrorText(12)).toBe("x");
    expect(codes.businessErrorText(null)).toBeNull();
    expect(codes.businessErrorText("abc")).toBeNull();
  });
});
