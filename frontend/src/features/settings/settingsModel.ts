// The settings dialog's values and how one change is saved: one key per patch, the control first,
// and back to the stored value with the error shown when the core refuses the save.

import type { AppConfig, AppConfigPatch, CloseBehavior, UpdateChannel } from "../../records";

export interface SettingsValues {
  uploadTelemetry: boolean;
  irmModuleEnabled: boolean;
  irmUploadRateLimitBytes: number;
  launchAtLogin: boolean;
  minimizeToTrayOnStartup: boolean;
  closeBehavior: CloseBehavior;
  updateChannel: UpdateChannel;
  telemetryDir: string;
  bizServer: string;
  fsServer: string;
}

export const DEFAULT_RATE = 2097152;

export const SETTINGS_BEFORE_READING: SettingsValues = {
  uploadTelemetry: false,
  irmModuleEnabled: true,
  irmUploadRateLimitBytes: DEFAULT_RATE,
  launchAtLogin: false,
  minimizeToTrayOnStartup: false,
  closeBehavior: "ask",
  updateChannel: "stable",
  telemetryDir: "",
  bizServer: "",
  fsServer: "",
};

export function valuesFromConfig(c: Partial<AppConfig>): SettingsValues {
  const d = SETTINGS_BEFORE_READING;
  return {
    uploadTelemetry: c.uploadTelemetry ?? d.uploadTelemetry,
    irmModuleEnabled: c.irmModuleEnabled ?? d.irmModuleEnabled,
    irmUploadRateLimitBytes: c.irmUploadRateLimitBytes ?? DEFAULT_RATE,
    launchAtLogin: c.launchAtLogin ?? d.launchAtLogin,
    minimizeToTrayOnStartup: c.minimizeToTrayOnStartup ?? d.minimizeToTrayOnStartup,
    closeBehavior: c.closeBehavior ?? d.closeBehavior,
    updateChannel: c.updateChannel ?? d.updateChannel,
    telemetryDir: c.telemetryDir ?? d.telemetryDir,
    bizServer: c.bizServer ?? d.bizServer,
    fsServer: c.fsServer ?? d.fsServer,
  };
}

export const RATE_CHOICES = [
  { value: 0, key: "settings.irmRateUnlimited" },
  { value: 1048576, key: "settings.irmRateSlow" },
  { value: 2097152, key: "settings.irmRateNormal" },
  { value: 4194304, key: "settings.irmRateFast" },
] as const;

export const CLOSE_CHOICES = [
  { value: "ask", key: "settings.closeAsk" },
  { value: "hide", key: "settings.closeHide" },
  { value: "exit", key: "settings.closeExit" },
] as const;

export const CHANNEL_CHOICES = [
  { value: "stable", key: "settings.updateChannelStable" },
  { value: "nightly", key: "settings.updateChannelNightly" },
] as const;

// An address as it is saved: no white space around it, no slash at its end.
export function normalizeAddress(text: string): string {
  return text.trim().replace(/\/+$/, "");
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

type SavableKey = Exclude<keyof SettingsValues, "telemetryDir" | "bizServer" | "fsServer">;

export interface SaveHooks {
  setConfig: (patch: AppConfigPatch) => Promise<void>;
  // Replaces one value shown by the dialog.
  show: <K extends keyof SettingsValues>(key: K, value: SettingsValues[K]) => void;
  // Shows (or, with null, hides) the failure of the last save.
  showError: (text: string | null) => void;
}

// The control shows the new value at once; the patch carries only its key. A refused save puts
// the stored value back and shows why, so the dialog never shows a value that was not saved.
export async function saveOne<K extends SavableKey>(
  hooks: SaveHooks,
  key: K,
  next: SettingsValues[K],
  stored: SettingsValues[K],
): Promise<boolean> {
  hooks.show(key, next);
  hooks.showError(null);
  try {
    await hooks.setConfig({ [key]: next } as AppConfigPatch);
    return true;
  } catch (e) {
    console.error(`[settings] 保存 ${key} 失败:`, e);
    hooks.show(key, stored);
    hooks.showError(errorText(e));
    return false;
  }
}
