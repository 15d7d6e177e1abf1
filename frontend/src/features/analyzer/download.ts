// Download of one lap part from the hub service, with one session refresh when the token is
// rejected. The bytes are used only when their MD5 is the one the part was announced with.

import { getAccessToken, refreshSession } from "../../services/apiClient";
import { loadServerConfig, requireFsServer } from "../../services/serverConfig";
import { fetch as shellFetch } from "../../shell";
import { md5Hex } from "./md5";

export interface DownloadProgress {
  loadedBytes: number;
  totalBytes: number;
}

// What the download needs of the rest of the interface.
export interface HubAccess {
  // The hub's base URL; fails with the server-address text when none is set.
  fsServer: () => Promise<string>;
  accessToken: () => string | null;
  // A refreshed access token, or null when the refresh failed.
  refresh: () => Promise<string | null>;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
}

// The hub as the rest of the interface knows it: the configured fsServer, the held access token
// and the shared session refresh; requests go through the shell's HTTP facility.
export const defaultHubAccess: HubAccess = {
  fsServer: async () => {
    await loadServerConfig();
    return requireFsServer();
  },
  accessToken: () => getAccessToken() || null,
  refresh: async () => (await refreshSession())?.accessToken ?? null,
  fetch: (url, init) => shellFetch(url, init),
};

export type ReplyClass =
  { kind: "good" } | { kind: "tokenRejected" } | { kind: "serviceError"; text: string };

// Reads the reply's body only when it is JSON (then the body is consumed).
export async function classifyDownloadReply(response: Response): Promise<ReplyClass> {
  if (response.status === 401) return { kind: "tokenRejected" };
  const type = response.headers.get("Content-Type") ?? "";
  if (!type.includes("json")) return { kind: "good" };
  const body = await response.text();
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { kind: "serviceError", text: body.slice(0, 200) };
  }
  const obj = (parsed !== null && typeof parsed === "object" ? parsed : {}) as Record<
    string,
    unknown
  >;
  const code = obj.code === undefined || obj.code === null ? null : Number(obj.code);
  if (obj.success === false && code === 401) return { kind: "tokenRejected" };
  const text =
    (typeof obj.message === "string" && obj.message) ||
    (typeof obj.errorMsg === "string" && obj.errorMsg) ||
    body.slice(0, 200);
  return { kind: "serviceError", text };
}

async function readBody(
  response: Response,
  onProgress?: (p: DownloadProgress) => void,
): Promise<Uint8Array> {
  const length = Number(response.headers.get("Content-Length") ?? "");
  const total = Number.isFinite(length) ? length : 0;
  if (!response.body || total <= 0) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    loaded += value.length;
    onProgress?.({ loadedBytes: loaded, totalBytes: total });
  }
  const out = new Uint8Array(loaded);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export async function downloadCloudLap(
  md5: string,
  onProgress?: (p: DownloadProgress) => void,
  access: HubAccess = defaultHubAccess,
): Promise<Uint8Array> {
  let base: string;
  try {
    base = await access.fsServer();
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const fileName = `${md5}.ibt`;
  const url = `${base.replace(/\/+$/, "")}/file/ibt?file=${encodeURIComponent(fileName)}`;
  const send = (token: string | null) =>
    access.fetch(url, {
      method: "GET",
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    });

  let response = await send(access.accessToken());
  let verdict = await classifyDownloadReply(response);
  if (verdict.kind === "tokenRejected") {
    console.warn(
      `[fs] 下载 ${fileName} 命中令牌失效（http ${response.status}），刷新 token 后重试一次`,
    );
    const fresh = await access.refresh().catch(() => null);
    if (fresh) {
      response = await send(fresh);
      verdict = await classifyDownloadReply(response);
    }
  }
  if (response.status === 404) throw `File not found: ${fileName}`;
  if (verdict.kind === "tokenRejected" || response.status < 200 || response.status > 299)
    throw `Unexpected HTTP status: ${response.status}`;
  if (verdict.kind === "serviceError") throw `File download failed: ${verdict.text}`;
  const bytes = await readBody(response, onProgress);
  const actual = md5Hex(bytes);
  if (actual !== md5.toLowerCase())
    throw `File download failed: the downloaded lap does not match its checksum (expected ${md5.toLowerCase()}, got ${actual})`;
  return bytes;
}
