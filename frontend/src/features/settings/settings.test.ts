import { describe, expect, it, vi } from "vitest";
import type { AppConfigPatch } from "../../records";
import {
  DEFAULT_RATE,
  normalizeAddress,
  saveOne,
  SETTINGS_BEFORE_READING,
  valuesFromConfig,
  type SettingsValues,
} from "./settingsModel";

function hooks(setConfig: (p: AppConfigPatch) => Promise<void>) {
  const shown: Partial<SettingsValues>[] = [];
  const errors: (string | null)[] = [];
  return {
    shown,
    errors,
    h: {
      setConfig: vi.fn(setConfig),
      show: <K extends keyof SettingsValues>(k: K, v: SettingsValues[K]) =>
        shown.push({ [k]: v } as Partial<SettingsValues>),
      showError: (t: string | null) => errors.push(t),
    },
  };
}

describe("saving one setting", () => {
  it.each([
    ["uploadTelemetry", true, false],
    ["irmModuleEnabled", false, true],
    ["minimizeToTrayOnStartup", true, false],
    ["closeBehavior", "exit", "ask"],
    ["irmUploadRateLimitBytes", 0, DEFAULT_RATE],
    ["updateChannel", "nightly", "stable"],
  ] as const)("%s sends a patch holding only that key", async (key, next, stored) => {
    const { h, shown, errors } = hooks(async () => undefined);
    expect(await saveOne(h, key, next as never, stored as never)).toBe(true);
    expect(h.setConfig).toHaveBeenCalledWith({ [key]: next });
    expect(shown).toEqual([{ [key]: next }]);
    expect(errors).toEqual([null]);
  });

  it("a refused save puts the stored value back and shows the core's text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { h, shown, errors } = hooks(async () =>
      Promise.reject("poisoned lock: another task failed inside"),
    );
    expect(await saveOne(h, "closeBehavior", "hide", "ask")).toBe(false);
    expect(shown).toEqual([{ closeBehavior: "hide" }, { closeBehavior: "ask" }]);
    expect(errors).toEqual([null, "poisoned lock: another task failed inside"]);
  });
});

describe("values and addresses", () => {
  it("fills values from the configuration with the documented defaults", () => {
    expect(valuesFromConfig({})).toEqual(SETTINGS_BEFORE_READING);
    expect(valuesFromConfig({ irmUploadRateLimitBytes: 3 }).irmUploadRateLimitBytes).toBe(3);
  });

  it.each([
    ["  https://api.example.com//  ", "https://api.example.com"],
    ["http://localhost:8080", "http://localhost:8080"],
    ["   ", ""],
    ["/", ""],
  ])("%j saves as %j", (typed, saved) => {
    expect(normalizeAddress(typed)).toBe(saved);
  });
});
