// The login session as the interface sees it. The stored session (session.json, its refresh
// against the API service) is the core's; the interface holds the access token in memory and a
// copy of the session for display. The refresh token never lives here beyond that copy, and no
// token ever reaches local storage or a log line.

import { Store } from "@tanstack/react-store";
import { clearSession, getSession, saveSession } from "../commands";
import type { SessionModel, UserModel } from "../records";
import {
  apiRequest,
  clearAccessToken,
  refreshSession,
  setAccessToken,
  setSessionExpiredHandler,
  type PageData,
  type ServiceReply,
} from "./apiClient";

export interface SessionState {
  session: SessionModel | null;
  // True once the stored session has been read at start, whatever the outcome.
  ready: boolean;
  // Raised by one for every request to open the sign-in panel.
  openLoginPanelTick: number;
}

export const sessionStore = new Store<SessionState>({
  session: null,
  ready: false,
  openLoginPanelTick: 0,
});

setSessionExpiredHandler(() => sessionStore.setState((s) => ({ ...s, session: null })));

function text(value: unknown, fallback = ""): string {
  if (value === null || value === undefined) return fallback;
  return String(value);
}

function int(value: unknown): number {
  if (value === null || value === undefined) return 0;
  const n = Number(value);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

// Every key present; null or absent keys take their defaults. Ids become text.
export function normalizeUser(source: unknown, fallbackEmail?: string): UserModel {
  const u = (typeof source === "object" && source !== null ? source : {}) as Record<
    string,
    unknown
  >;
  return {
    userId: text(u.userId),
    email: text(u.email, fallbackEmail ?? ""),
    nickName: text(u.nickName),
    avatarUrl: text(u.avatarUrl),
    irId: int(u.irId),
    bindStatus: int(u.bindStatus),
    bindTime: text(u.bindTime),
    memberType: int(u.memberType),
    memberExpire: text(u.memberExpire),
    status: int(u.status),
    lastLoginTime: text(u.lastLoginTime),
    lastLoginIp: text(u.lastLoginIp),
  };
}

export interface LoginData {
  accessToken: string;
  refreshToken: string;
  user: unknown;
}

export function login(email: string, password: string): Promise<ServiceReply<LoginData>> {
  return apiRequest<LoginData>("/login", {
    method: "POST",
    body: { email, password },
    skipAuthRetry: true,
  });
}

// The held access token is forgotten whether the request succeeded or not.
export async function logout(): Promise<ServiceReply<unknown>> {
  try {
    return await apiRequest("/login/logout", { method: "POST", skipAuthRetry: true });
  } finally {
    clearAccessToken();
  }
}

export function fetchFollowPage(pageNum = 1, pageSize = 10): Promise<ServiceReply<PageData>> {
  return apiRequest<PageData>("/user/follow/page", { query: { pageNum, pageSize } });
}

export function openLoginPanel(): void {
  sessionStore.setState((s) => ({ ...s, openLoginPanelTick: s.openLoginPanelTick + 1 }));
}

export function setSession(session: SessionModel | null): void {
  sessionStore.setState((s) => ({ ...s, session }));
}

export async function signOut(): Promise<void> {
  try {
    await logout();
  } catch (e) {
    console.warn("[biz] 退出登录请求失败:", e);
  }
  try {
    await clearSession();
  } catch (e) {
    console.warn("[biz] 清除本地会话失败:", e);
  }
  setSession(null);
}

// Signs a session in after a successful POST /login: the core stores it (and hands the
// credentials to its uploaders), then the interface shows it.
export async function completeSignIn(data: LoginData, enteredEmail: string): Promise<void> {
  setAccessToken(data.accessToken);
  const user = normalizeUser(data.user, enteredEmail);
  await saveSession(data.accessToken, data.refreshToken, user);
  setSession({ accessToken: data.accessToken, refreshToken: data.refreshToken, user });
}

function usable(s: SessionModel | null | undefined): s is SessionModel {
  return !!s && !!s.user && !!s.accessToken && !!s.refreshToken;
}

async function refreshSessionInBackground(started: SessionModel): Promise<void> {
  try {
    const refreshed = await refreshSession();
    // Signed out or in meanwhile: this outcome no longer applies.
    if (sessionStore.state.session !== started) return;
    if (refreshed) {
      setSession({
        accessToken: refreshed.accessToken,
        refreshToken: refreshed.refreshToken || started.refreshToken,
        user: normalizeUser(refreshed.user),
      });
      return;
    }
    clearAccessToken();
    setSession(null);
    try {
      await clearSession();
    } catch (e) {
      console.warn("[biz] 清除本地会话失败:", e);
    }
  } catch (e) {
    console.error("[biz] 后台刷新会话失败:", e);
  }
}

let bootstrap: Promise<void> | null = null;

// Reads the stored session once per page; the refresh runs behind, never holding the first
// render back.
export function bootstrapSession(): Promise<void> {
  bootstrap ??= (async () => {
    let stored: SessionModel | null = null;
    try {
      stored = await getSession();
    } catch (e) {
      console.error("[biz] 读取本地会话失败:", e);
    }
    if (!usable(stored)) {
      sessionStore.setState((s) => ({ ...s, ready: true }));
      return;
    }
    setAccessToken(stored.accessToken);
    sessionStore.setState((s) => ({ ...s, session: stored, ready: true }));
    void refreshSessionInBackground(stored);
  })();
  return bootstrap;
}

export function resetSessionForTests(): void {
  bootstrap = null;
  clearAccessToken();
  sessionStore.setState(() => ({ session: null, ready: false, openLoginPanelTick: 0 }));
}
