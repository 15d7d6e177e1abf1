// The API service's business error codes: a dictionary loaded once per start of the main window,
// from the core's cache file when there is one, else from the service (which then fills the
// cache); and the text shown for a failed reply.

import { readBusinessErrorCodes, writeBusinessErrorCodes } from "../commands";
import i18n from "../i18n";
import { fetch as shellFetch } from "../shell";
import { loadServerConfig, requireBizServer } from "./serverConfig";

export interface BusinessErrorCode {
  code: number;
  desc: string;
  enDesc: string;
}

export function normalizeErrorCodes(value: unknown): BusinessErrorCode[] {
  if (!Array.isArray(value)) return [];
  const out: BusinessErrorCode[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const e = item as Record<string, unknown>;
    if (typeof e.code !== "number") continue;
    out.push({
      code: e.code,
      desc: typeof e.desc === "string" ? e.desc : "",
      enDesc: typeof e.enDesc === "string" ? e.enDesc : "",
    });
  }
  return out;
}

async function readErrorCodeCache(): Promise<BusinessErrorCode[] | null> {
  try {
    const text = await readBusinessErrorCodes();
    if (text === null || text === "") return null;
    const parsed = JSON.parse(text) as { codes?: unknown } | null;
    const codes = normalizeErrorCodes(parsed?.codes);
    return codes.length === 0 ? null : codes;
  } catch (e) {
    console.warn("[errorCodes] 读取本地缓存失败:", e);
    return null;
  }
}

// Outside apiRequest on purpose: no token, no refresh, no request log line.
async function fetchErrorCodes(): Promise<BusinessErrorCode[] | null> {
  try {
    await loadServerConfig();
    const url = `${requireBizServer()}/common/error-codes`;
    const response = await shellFetch(url, { method: "GET" });
    const reply = JSON.parse(await response.text()) as Record<string, unknown>;
    if (reply?.success !== true) {
      const msg = reply?.message || reply?.errorMsg;
      console.warn("[errorCodes] 字典接口返回失败:", reply?.code, msg);
      return null;
    }
    const codes = normalizeErrorCodes(reply.data);
    if (codes.length === 0) {
      console.warn("[errorCodes] 字典接口返回空字典，不写缓存");
      return null;
    }
    return codes;
  } catch (e) {
    console.warn("[errorCodes] 请求业务错误码字典失败:", e);
    return null;
  }
}

async function writeErrorCodeCache(codes: BusinessErrorCode[]): Promise<void> {
  try {
    await writeBusinessErrorCodes(JSON.stringify({ fetchedAt: Date.now(), codes }));
  } catch (e) {
    console.warn("[errorCodes] 写入业务错误码缓存失败:", e);
  }
}

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

export type ErrorCodes = ReturnType<typeof createErrorCodes>;

// One dictionary of business error codes, empty until it is loaded.
export function createErrorCodes() {
  let dictionary = new Map<number, BusinessErrorCode>();
  let loading: Promise<void> | null = null;

  // Once per dictionary; later calls share the first call's result. A cached dictionary is used as it
  // is: the service is asked only when the cache is absent, unreadable or empty.
  function ensureBusinessErrorCodesLoaded(): Promise<void> {
    loading ??= (async () => {
      let source = "缓存";
      let list = await readErrorCodeCache();
      if (list === null) {
        source = "接口";
        list = await fetchErrorCodes();
        if (list !== null) await writeErrorCodeCache(list);
      }
      if (list !== null) {
        const next = new Map<number, BusinessErrorCode>();
        for (const entry of list) next.set(entry.code, entry);
        dictionary = next;
      }
      console.info(`[errorCodes] 业务错误码字典就绪：${dictionary.size} 条（来源：${source}）`);
    })();
    return loading;
  }

  function describe(entry: BusinessErrorCode | undefined): string | null {
    if (!entry) return null;
    const language = i18n.resolvedLanguage || i18n.language || "";
    const text = language.startsWith("zh") ? entry.desc : entry.enDesc;
    return text === "" ? null : text;
  }

  function businessErrorText(code: number | string | null | undefined): string | null {
    if (code === null || code === undefined) return null;
    if (typeof code === "string" && code.trim() === "") return null;
    const n = Number(code);
    if (Number.isNaN(n)) return null;
    return describe(dictionary.get(n));
  }

  function genericErrorMessage(): string | null {
    return describe(dictionary.get(-1));
  }

  function responseErrorMessage(reply: unknown, fallback: string): string {
    const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
    if (r.success === false) {
      const code = r.code as number | string | null | undefined;
      const fromDictionary = businessErrorText(code) ?? genericErrorMessage();
      if (fromDictionary !== null) return fromDictionary;
    }
    if (nonEmpty(r.errorMsg)) return r.errorMsg;
    if (nonEmpty(r.message)) return r.message;
    return fallback;
  }

  return {
    ensureBusinessErrorCodesLoaded,
    businessErrorText,
    genericErrorMessage,
    responseErrorMessage,
  };
}

// The page's dictionary, loaded once per start of the main window.
export const {
  ensureBusinessErrorCodesLoaded,
  businessErrorText,
  genericErrorMessage,
  responseErrorMessage,
} = createErrorCodes();
