import { describe, expect, it } from "vitest";
import { formatLapTime, lapLabel, NO_VALUE } from "./format";

describe("formatLapTime", () => {
  // What the lap tables, the analyzer tray, the analysis page's lap list and the uploads panel
  // hand it: lap times in seconds, a lap with no time, and times that cannot be a lap's.
  it.each([
    [0, "0:00.000"],
    [83.4567, "1:23.457"],
    [59.9996, "1:00.000"],
    [59.9994, "0:59.999"],
    [600.0004, "10:00.000"],
    [600.001, "10:00.001"],
    [3599.9999, "60:00.000"],
    [-3, "0:00.000"],
    [-0.0004, "0:00.000"],
    [Number.NaN, "0:00.000"],
    [Number.POSITIVE_INFINITY, "0:00.000"],
    [null, "—"],
    [undefined, "—"],
  ])("%s -> %s", (secs, text) => expect(formatLapTime(secs)).toBe(text));

  it("shows a missing time as the missing value", () => {
    expect(formatLapTime(null)).toBe(NO_VALUE);
  });
});

describe("lapLabel", () => {
  it("counts laps from one", () => {
    const t = (k: string, o?: Record<string, unknown>) => `${k}:${String(o?.count)}`;
    expect(lapLabel(t, 0)).toBe("library.lap:1");
    expect(lapLabel(t, 11)).toBe("library.lap:12");
  });
});
