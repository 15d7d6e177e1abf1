// The one request function of the API service: the bearer token the interface holds, JSON in
// and out, and one refresh-and-repeat when a reply says the session has expired.
//
// Log lines carry the method and the URL only, never a header or a body.

import { refreshSession as refreshSessionCommand } from "../commands";
import { fetch as shellFetch } from "../shell";
import { loadServerConfig, requireBizServer } from "./serverConfig";

export interface ServiceReply<T = unknown> {
  success: boolean;
  code: number;
  message: string;
  errorMsg: string;
  data: T;
}

export interface PageData<T = unknown> {
  list: T[];
  pages: number;
}

export type QueryValue = string | number | boolean | null | undefined;

export interface ApiRequestOptions {
  method?: string;
  query?: Record<string, QueryValue>;
  body?: unknown;
  skipAuthRetry?: boolean;
}

// The access token the interface sends; "" when it holds none. Kept in memory only.
let accessToken = "";
let sessionExpiredHandler: (() => void) | null = null;

export function setAccessToken(token: string): void {
  accessToken = token;
}
export function getAccessToken(): string {
  return accessToken;
}
export function clearAccessToken(): void {
  accessToken = "";
}
export function setSessionExpiredHandler(handler: (() => void) | null): void {
  sessionExpiredHandler = handler;
}

const EXPIRED_CODES = new Set([401, 4, 30019]);

// Only a number counts: a code sent as the text "401" is not an expired session.
export function isAuthExpiredReply(reply: unknown): boolean {
  if (typeof reply !== "object" || reply === null) return false;
  const r = reply as { success?: unknown; code?: unknown };
  return r.success === false && typeof r.code === "number" && EXPIRED_CODES.has(r.code);
}

export interface RefreshedSession {
  accessToken: string;
  refreshToken: string;
  user: unknown;
}

let pendingRefresh: Promise<RefreshedSession | null> | null = null;

// Asks the core for a fresh session (the core decides whether one is due). The new access token
// becomes the one held; a failure leaves the held token as it was. Requests that meet an expired
// session together share one pending refresh.
export function refreshSession(): Promise<RefreshedSession | null> {
  pendingRefresh ??= (async () => {
    try {
      const s = await refreshSessionCommand(accessToken === "" ? null : accessToken);
      accessToken = s.accessToken;
      return { accessToken: s.accessToken, refreshToken: s.refreshToken, user: s.user };
    } catch (e) {
      console.warn("[biz] 刷新会话失败:", e);
      return null;
    } finally {
      pendingRefresh = null;
    }
  })();
  return pendingRefresh;
}

// Entries in order; null, absent and "" values are left out.
export function buildQuery(query: Record<string, QueryValue> | undefined): string {
  if (!query) return "";
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined || value === "") continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text === "" ? "" : `?${text}`;
}

async function send<T>(
  path: string,
  options: ApiRequestOptions,
  repeat: boolean,
): Promise<ServiceReply<T>> {
  await loadServerConfig();
  const method = options.method ?? "GET";
  const url = requireBizServer() + path + buildQuery(options.query);
  console.info(`[biz] ${method} ${url}`);

  const tokenSent = accessToken;
  const headers: Record<string, string> = {};
  if (tokenSent !== "") headers.Authorization = `Bearer ${tokenSent}`;
  const hasBody = options.body !== undefined;
  if (hasBody) headers["Content-Type"] = "application/json";

  let response: Response;
  try {
    response = await shellFetch(url, {
      method,
      headers,
      body: hasBody ? JSON.stringify(options.body) : undefined,
    });
  } catch (e) {
    throw new Error(`Failed to connect to the service: ${e instanceof Error ? e.message : e}`);
  }

  const text = await response.text();
  let reply: ServiceReply<T>;
  try {
    reply = JSON.parse(text) as ServiceReply<T>;
  } catch {
    const head = text.slice(0, 200);
    if (response.status >= 200 && response.status < 300) {
      throw new Error(`Failed to parse response: ${head}`);
    }
    throw new Error(`Unexpected HTTP status: ${response.status} (body: ${head})`);
  }

  if (!options.skipAuthRetry && !repeat && isAuthExpiredReply(reply)) {
    // Another request may have refreshed while this one was under way.
    if (accessToken !== "" && accessToken !== tokenSent) return send<T>(path, options, true);
    if (await refreshSession()) return send<T>(path, options, true);
    sessionExpiredHandler?.();
  }
  return reply;
}

// `path` begins with "/" and is appended to the API service's base. A reply with `success`
// false is a normal result; only a missing base, a transport failure and a body that is not
// JSON reject.
export function apiRequest<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
): Promise<ServiceReply<T>> {
  return send<T>(path, options, false);
}
