import { Store } from "@tanstack/react-store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../shell", () => ({
  getCurrentWindow: () => Promise.resolve({ setTheme: () => Promise.resolve() }),
}));

import { persistStore } from "./persistStore";
import { resolveMode, validateThemeState } from "./theme";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("theme resolution", () => {
  it.each([
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["dark", true, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("%s with a dark system %s resolves to %s", (mode, systemDark, resolved) => {
    expect(resolveMode(mode, systemDark)).toBe(resolved);
  });
});

describe("the theme store's validator", () => {
  it.each([
    ["a known mode", { mode: "dark", resolved: "light" }, { mode: "dark" }],
    ["system", { mode: "system" }, { mode: "system" }],
    ["an unknown mode", { mode: "purple" }, {}],
    ["a number", { mode: 1 }, {}],
    ["an array", ["dark"], {}],
    ["null", null, {}],
    ["a text", "dark", {}],
    ["a resolved value alone (recomputed at start)", { resolved: "dark" }, {}],
  ])("%s", (_name, raw, expected) => {
    expect(validateThemeState(raw)).toEqual(expected);
  });
});

describe("persistStore", () => {
  interface S {
    a: number;
    b: string;
  }
  const validate = (raw: unknown): Partial<S> => {
    const o = raw as Record<string, unknown>;
    const out: Partial<S> = {};
    if (typeof o?.a === "number") out.a = o.a;
    if (typeof o?.b === "string") out.b = o.b;
    return out;
  };

  it("lays the valid stored fields over the initial state and saves every change", () => {
    localStorage.setItem("k", JSON.stringify({ a: 5, b: 7, extra: true }));
    const store = new Store<S>({ a: 1, b: "x" });
    persistStore(store, "k", validate);
    expect(store.state).toEqual({ a: 5, b: "x" });
    store.setState((s) => ({ ...s, b: "y" }));
    expect(JSON.parse(localStorage.getItem("k")!)).toEqual({ a: 5, b: "y" });
  });

  it("keeps the defaults and logs when the stored text is not JSON", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem("k", "{not json");
    const store = new Store<S>({ a: 1, b: "x" });
    persistStore(store, "k", validate);
    expect(store.state).toEqual({ a: 1, b: "x" });
    expect(String(error.mock.calls[0][0])).toBe("[persist] failed to restore k:");
  });

  it("keeps the state in memory when storage refuses to save", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const store = new Store<S>({ a: 1, b: "x" });
    persistStore(store, "k", validate);
    store.setState((s) => ({ ...s, a: 2 }));
    expect(store.state.a).toBe(2);
    expect(String(error.mock.calls[0][0])).toBe("[persist] failed to save k:");
  });
});
