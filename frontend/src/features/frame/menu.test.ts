import { describe, expect, it } from "vitest";
import type { UpdaterState } from "../update";
import { idleRow } from "./AppMenu";
import { displayName, initialOf } from "./userDisplay";

describe("the app menu's idle row", () => {
  const s = (over: Partial<UpdaterState>): UpdaterState => ({
    status: "idle",
    hasChecked: false,
    currentVersion: null,
    availableVersion: null,
    notes: null,
    progress: null,
    error: null,
    ...over,
  });
  it.each([
    ["never checked", s({}), "none"],
    ["checked, nothing found", s({ hasChecked: true }), "upToDate"],
    ["an update still known", s({ hasChecked: true, availableVersion: "2.0.0" }), "update"],
  ])("%s", (_name, state, row) => {
    expect(idleRow(state)).toBe(row);
  });
});

describe("the user's name", () => {
  it.each([
    [{ nickName: "Max", email: "m@x" }, "Max", "M"],
    [{ nickName: "  ", email: "ann@x.com" }, "ann@x.com", "A"],
    [{ nickName: null, email: null }, "User", "U"],
    [null, "User", "U"],
    [{ nickName: "李雷", email: null }, "李雷", "李"],
  ])("%o shows as %s (%s)", (user, name, initial) => {
    const shown = displayName(user, "User");
    expect(shown).toBe(name);
    expect(initialOf(shown)).toBe(initial);
  });
});
