import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const shellFetch = vi.fn();
const getConfig = vi.fn();
const refreshCommand = vi.fn();
vi.mock("../shell", () => ({ fetch: (...a: unknown[]) => shellFetch(...a) }));
vi.mock("../commands", () => ({
  getConfig: () => getConfig(),
  refreshSession: (t: string | null) => refreshCommand(t),
}));

import {
  apiRequest,
  buildQuery,
  clearAccessToken,
  getAccessToken,
  isAuthExpiredReply,
  setAccessToken,
  setSessionExpiredHandler,
} from "./apiClient";
import {
  getBizServer,
  loadServerConfig,
  normalizeBase,
  resetServerConfigForTests,
} from "./serverConfig";

const BASE = "https://api.test";

function reply(body: unknown, status = 200): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
}

function sentRequests() {
  return shellFetch.mock.calls.map(([url, init]) => ({
    url: url as string,
    method: (init as RequestInit).method,
    headers: (init as RequestInit).headers as Record<string, string>,
    body: (init as RequestInit).body,
  }));
}

beforeEach(() => {
  resetServerConfigForTests();
  clearAccessToken();
  shellFetch.mockReset();
  refreshCommand.mockReset();
  getConfig.mockReset();
  getConfig.mockResolvedValue({ bizServer: BASE, fsServer: "https://hub.test" });
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
  setSessionExpiredHandler(null);
});

describe("server bases", () => {
  it.each([
    ["  https://api.test///  ", "https://api.test"],
    ["https://api.test/v1/", "https://api.test/v1"],
    ["", ""],
    [null, ""],
  ])("keeps %j as %j", (input, expected) => {
    expect(normalizeBase(input)).toBe(expected);
  });

  it("loads once, and tries again after a failed load", async () => {
    getConfig.mockRejectedValueOnce("poisoned lock: another task failed inside");
    await loadServerConfig();
    expect(getBizServer()).toBe("");
    await Promise.all([loadServerConfig(), loadServerConfig()]);
    await loadServerConfig();
    expect(getConfig).toHaveBeenCalledTimes(2);
    expect(getBizServer()).toBe(BASE);
  });

  it("fails a request before sending when no base is configured", async () => {
    getConfig.mockResolvedValue({ bizServer: "  ", fsServer: "" });
    await expect(apiRequest("/login")).rejects.toThrow(
      "Server address is not configured. Please set the biz / file server address in Settings.",
    );
    expect(shellFetch).not.toHaveBeenCalled();
  });
});

describe("apiRequest", () => {
  it.each([
    [{ pageNum: 1, pageSize: 10, trackId: "", carId: null }, "?pageNum=1&pageSize=10"],
    [{ q: "a b&c", flag: false, none: undefined }, "?q=a+b%26c&flag=false"],
    [{ only: "" }, ""],
    [undefined, ""],
  ])("builds the query of %j", (query, expected) => {
    expect(buildQuery(query)).toBe(expected);
  });

  it("sends the token held, JSON bodies, and logs method and URL only", async () => {
    setAccessToken("secret-token");
    shellFetch.mockResolvedValue(reply({ success: true, code: 0, data: 1 }));
    await apiRequest("/telemetry", { method: "POST", body: { a: 1 }, query: { x: 2 } });
    const [sent] = sentRequests();
    expect(sent.url).toBe(`${BASE}/telemetry?x=2`);
    expect(sent.method).toBe("POST");
    expect(sent.headers).toEqual({
      Authorization: "Bearer secret-token",
      "Content-Type": "application/json",
    });
    expect(sent.body).toBe('{"a":1}');
    const logged = JSON.stringify(vi.mocked(console.info).mock.calls);
    expect(logged).toContain(`[biz] POST ${BASE}/telemetry?x=2`);
    expect(logged).not.toContain("secret-token");
  });

  it("sends no token and no content type when it holds neither", async () => {
    shellFetch.mockResolvedValue(reply({ success: true, code: 0 }));
    await apiRequest("/user/follow/page");
    expect(sentRequests()[0].headers).toEqual({});
    expect(sentRequests()[0].method).toBe("GET");
  });

  it.each([
    [{ success: false, code: 401 }, true],
    [{ success: false, code: 4 }, true],
    [{ success: false, code: 30019 }, true],
    [{ success: false, code: "401" }, false],
    [{ success: false, code: 500 }, false],
    [{ success: true, code: 401 }, false],
    [null, false],
  ])("judges %j as expired: %s", (r, expected) => {
    expect(isAuthExpiredReply(r)).toBe(expected);
  });

  it("refreshes once and repeats once on an expired reply", async () => {
    setAccessToken("old");
    refreshCommand.mockResolvedValue({ accessToken: "new", refreshToken: "r", user: {} });
    shellFetch
      .mockResolvedValueOnce(reply({ success: false, code: 30019 }))
      .mockResolvedValueOnce(reply({ success: false, code: 30019, message: "again" }));
    const expired = vi.fn();
    setSessionExpiredHandler(expired);
    const r = await apiRequest("/telemetry/ownPage");
    expect(r.message).toBe("again");
    expect(refreshCommand).toHaveBeenCalledTimes(1);
    expect(refreshCommand).toHaveBeenCalledWith("old");
    expect(sentRequests().map((s) => s.headers.Authorization)).toEqual([
      "Bearer old",
      "Bearer new",
    ]);
    expect(expired).not.toHaveBeenCalled();
    expect(getAccessToken()).toBe("new");
  });

  it("lets concurrent expired requests share one refresh", async () => {
    setAccessToken("old");
    let finishRefresh: (v: unknown) => void = () => undefined;
    refreshCommand.mockImplementation(() => new Promise((done) => (finishRefresh = done)));
    // Every request sent with the old token expires; with the new one it succeeds.
    shellFetch.mockImplementation(async (_url: string, init: RequestInit) => {
      const auth = (init.headers as Record<string, string>).Authorization;
      return reply(
        auth === "Bearer new" ? { success: true, code: 0 } : { success: false, code: 401 },
      );
    });
    const all = Promise.all([apiRequest("/a"), apiRequest("/b"), apiRequest("/c")]);
    // All three have met the expired reply before the refresh answers.
    await vi.waitFor(() => expect(shellFetch).toHaveBeenCalledTimes(3));
    await new Promise((r) => setTimeout(r, 10));
    finishRefresh({ accessToken: "new", refreshToken: "r", user: {} });
    const replies = await all;
    expect(replies.map((r) => r.success)).toEqual([true, true, true]);
    expect(refreshCommand).toHaveBeenCalledTimes(1);
    expect(shellFetch).toHaveBeenCalledTimes(6);
  });

  it("repeats without a refresh when another request has renewed the token meanwhile", async () => {
    setAccessToken("old");
    shellFetch.mockImplementationOnce(async () => {
      setAccessToken("renewed");
      return reply({ success: false, code: 4 });
    });
    shellFetch.mockResolvedValueOnce(reply({ success: true, code: 0 }));
    const r = await apiRequest("/x");
    expect(r.success).toBe(true);
    expect(refreshCommand).not.toHaveBeenCalled();
    expect(sentRequests()[1].headers.Authorization).toBe("Bearer renewed");
  });

  it("calls the expired handler and yields the failed reply when the refresh fails", async () => {
    setAccessToken("old");
    refreshCommand.mockRejectedValue("刷新失败");
    shellFetch.mockResolvedValue(reply({ success: false, code: 401, message: "expired" }));
    const expired = vi.fn();
    setSessionExpiredHandler(expired);
    const r = await apiRequest("/x");
    expect(r).toEqual({ success: false, code: 401, message: "expired" });
    expect(expired).toHaveBeenCalledTimes(1);
    expect(shellFetch).toHaveBeenCalledTimes(1);
    expect(getAccessToken()).toBe("old");
  });

  it("never refreshes with skipAuthRetry (the sign-in)", async () => {
    shellFetch.mockResolvedValue(reply({ success: false, code: 401, message: "wrong" }));
    const r = await apiRequest("/login", { method: "POST", body: {}, skipAuthRetry: true });
    expect(r.message).toBe("wrong");
    expect(refreshCommand).not.toHaveBeenCalled();
  });

  it("yields a JSON envelope whatever the HTTP status", async () => {
    shellFetch.mockResolvedValue(reply({ success: false, code: 500, message: "boom" }, 500));
    expect((await apiRequest("/x")).message).toBe("boom");
  });

  it.each([
    [200, "not json", "Failed to parse response: not json"],
    [
      502,
      `<html>${"x".repeat(300)}</html>`,
      `Unexpected HTTP status: 502 (body: <html>${"x".repeat(194)})`,
    ],
  ])("fails a status %i with a body that is not JSON", async (status, body, text) => {
    shellFetch.mockResolvedValue(reply(body, status));
    await expect(apiRequest("/x")).rejects.toThrow(text);
  });

  it("fails a transport failure with the facility's message", async () => {
    shellFetch.mockRejectedValue("url not allowed on the configured scope: https://api.test/x");
    await expect(apiRequest("/x")).rejects.toThrow(
      "Failed to connect to the service: url not allowed on the configured scope: https://api.test/x",
    );
  });
});
