import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const getSession = vi.fn();
const clearSession = vi.fn();
const saveSession = vi.fn();
const refreshCommand = vi.fn();
const shellFetch = vi.fn();
vi.mock("../commands", () => ({
  getSession: () => getSession(),
  clearSession: () => clearSession(),
  saveSession: (...a: unknown[]) => saveSession(...a),
  refreshSession: (t: string | null) => refreshCommand(t),
  getConfig: async () => ({ bizServer: "https://api.test", fsServer: "https://hub.test" }),
}));
vi.mock("../shell", () => ({ fetch: (...a: unknown[]) => shellFetch(...a) }));

import type { SessionModel } from "../records";
import { apiRequest, getAccessToken } from "./apiClient";
import { resetServerConfigForTests } from "./serverConfig";
import {
  bootstrapSession,
  completeSignIn,
  fetchFollowPage,
  login,
  normalizeUser,
  resetSessionForTests,
  sessionStore,
  signOut,
} from "./session";

const stored: SessionModel = {
  accessToken: "stored-access",
  refreshToken: "stored-refresh",
  user: normalizeUser({ userId: 7 }),
};

function ok(body: unknown = { success: true, code: 0 }) {
  return new Response(JSON.stringify(body), { status: 200 });
}

beforeEach(() => {
  resetSessionForTests();
  resetServerConfigForTests();
  for (const m of [getSession, clearSession, saveSession, refreshCommand, shellFetch])
    m.mockReset();
  clearSession.mockResolvedValue(null);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

describe("normalizeUser", () => {
  it("fills every key, ids as text, and the fallback e-mail", () => {
    expect(normalizeUser({ userId: 42, irId: "5", email: null }, "me@x.test")).toEqual({
      userId: "42",
      email: "me@x.test",
      nickName: "",
      avatarUrl: "",
      irId: 5,
      bindStatus: 0,
      bindTime: "",
      memberType: 0,
      memberExpire: "",
      status: 0,
      lastLoginTime: "",
      lastLoginIp: "",
    });
    expect(normalizeUser(null).email).toBe("");
  });
});

describe("bootstrapSession", () => {
  it.each([
    ["no session", null],
    ["a session without a refresh token", { ...stored, refreshToken: "" }],
    ["a session without a user", { ...stored, user: null }],
  ])("starts signed out with %s and leaves the stored one alone", async (_n, session) => {
    getSession.mockResolvedValue(session);
    await bootstrapSession();
    expect(sessionStore.state).toMatchObject({ ready: true, session: null });
    expect(refreshCommand).not.toHaveBeenCalled();
    expect(clearSession).not.toHaveBeenCalled();
  });

  it("counts a failing read as no session", async () => {
    getSession.mockRejectedValue("read failed");
    await bootstrapSession();
    expect(sessionStore.state).toMatchObject({ ready: true, session: null });
  });

  it("shows the stored session at once and replaces it with the refreshed one", async () => {
    getSession.mockResolvedValue(stored);
    let finish: (s: unknown) => void = () => undefined;
    refreshCommand.mockImplementation(() => new Promise((done) => (finish = done)));
    await Promise.all([bootstrapSession(), bootstrapSession()]);
    expect(getSession).toHaveBeenCalledTimes(1);
    expect(sessionStore.state.session).toBe(stored);
    expect(getAccessToken()).toBe("stored-access");
    finish({ accessToken: "new", refreshToken: "", user: { userId: 7, email: "a@b" } });
    await vi.waitFor(() => expect(sessionStore.state.session?.accessToken).toBe("new"));
    expect(refreshCommand).toHaveBeenCalledWith("stored-access");
    expect(sessionStore.state.session?.refreshToken).toBe("stored-refresh");
    expect(sessionStore.state.session?.user.email).toBe("a@b");
  });

  it("signs out and clears the stored session when the refresh fails", async () => {
    getSession.mockResolvedValue(stored);
    refreshCommand.mockRejectedValue("refused");
    await bootstrapSession();
    await vi.waitFor(() => expect(clearSession).toHaveBeenCalledTimes(1));
    expect(sessionStore.state.session).toBeNull();
    expect(getAccessToken()).toBe("");
  });

  it("ignores the refresh's outcome after a sign-out meanwhile", async () => {
    getSession.mockResolvedValue(stored);
    let finish: (s: unknown) => void = () => undefined;
    refreshCommand.mockImplementation(() => new Promise((done) => (finish = done)));
    shellFetch.mockResolvedValue(ok());
    await bootstrapSession();
    await signOut();
    expect(clearSession).toHaveBeenCalledTimes(1);
    finish({ accessToken: "new", refreshToken: "r", user: {} });
    await new Promise((r) => setTimeout(r, 0));
    expect(sessionStore.state.session).toBeNull();
  });
});

describe("sign-in and sign-out", () => {
  it("signs in with skipAuthRetry and hands the session to the core", async () => {
    shellFetch.mockResolvedValue(ok({ success: false, code: 401, message: "wrong" }));
    const refused = await login("me@x.test", "pw");
    expect(refused.message).toBe("wrong");
    expect(refreshCommand).not.toHaveBeenCalled();
    const [url, init] = shellFetch.mock.calls[0];
    expect(url).toBe("https://api.test/login");
    expect(JSON.parse((init as RequestInit).body as string)).toEqual({
      email: "me@x.test",
      password: "pw",
    });

    await completeSignIn({ accessToken: "a", refreshToken: "r", user: { userId: 1 } }, "me@x.test");
    expect(saveSession).toHaveBeenCalledWith("a", "r", normalizeUser({ userId: 1 }, "me@x.test"));
    expect(sessionStore.state.session?.user.email).toBe("me@x.test");
    expect(getAccessToken()).toBe("a");
  });

  it("forgets the token even when the logout request fails, and still signs out", async () => {
    await completeSignIn({ accessToken: "a", refreshToken: "r", user: {} }, "x@y");
    shellFetch.mockRejectedValue("offline");
    await signOut();
    expect(getAccessToken()).toBe("");
    expect(clearSession).toHaveBeenCalled();
    expect(sessionStore.state.session).toBeNull();
  });

  it("clears the shown session when a request finds it expired and the refresh fails", async () => {
    await completeSignIn({ accessToken: "a", refreshToken: "r", user: {} }, "x@y");
    refreshCommand.mockRejectedValue("refused");
    shellFetch.mockResolvedValue(ok({ success: false, code: 30019 }));
    await apiRequest("/telemetry/ownPage");
    expect(sessionStore.state.session).toBeNull();
    // The handler leaves the token and the stored session alone.
    expect(getAccessToken()).toBe("a");
    expect(clearSession).not.toHaveBeenCalled();
  });

  it("asks the page of followed drivers with its page keys", async () => {
    shellFetch.mockResolvedValue(ok({ success: true, code: 0, data: { list: [], pages: 0 } }));
    await fetchFollowPage(2);
    expect(shellFetch.mock.calls[0][0]).toBe(
      "https://api.test/user/follow/page?pageNum=2&pageSize=10",
    );
  });
});
