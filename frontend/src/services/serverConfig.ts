// The two service base URLs, taken once per page from the core's configuration.

import { getConfig } from "../commands";
import i18n from "../i18n";

let bizServer = "";
let fsServer = "";
let pending: Promise<void> | null = null;

// Blanks around and every trailing "/" removed.
export function normalizeBase(value: unknown): string {
  return (typeof value === "string" ? value : "").trim().replace(/\/+$/, "");
}

// One load per page: a pending or successful load is shared; a failed one is forgotten so the
// next caller tries again. Never rejects.
export function loadServerConfig(): Promise<void> {
  if (pending) return pending;
  const load = (async () => {
    try {
      const config = await getConfig();
      bizServer = normalizeBase(config.bizServer);
      fsServer = normalizeBase(config.fsServer);
      if (bizServer === "" || fsServer === "") {
        console.warn(`[biz] 服务端地址未配置：bizServer="${bizServer}" fsServer="${fsServer}"`);
      }
    } catch (e) {
      console.error("Failed to load server config:", e);
      pending = null;
    }
  })();
  pending = load;
  return load;
}

export function getBizServer(): string {
  return bizServer;
}

export function getFsServer(): string {
  return fsServer;
}

export function setServerConfig(biz: string, fs: string): void {
  bizServer = normalizeBase(biz);
  fsServer = normalizeBase(fs);
}

function notConfigured(): Error {
  return new Error(i18n.t("errors.serverNotConfigured"));
}

export function requireBizServer(): string {
  if (bizServer === "") throw notConfigured();
  return bizServer;
}

export function requireFsServer(): string {
  if (fsServer === "") throw notConfigured();
  return fsServer;
}

export function resetServerConfigForTests(): void {
  bizServer = "";
  fsServer = "";
  pending = null;
}
