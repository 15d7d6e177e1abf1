// The texts every feature shows for laps and missing values, one rule each.

// Shown where a value is missing.
export const NO_VALUE = "—";

export type Translate = (key: string, options?: Record<string, unknown>) => string;

// A lap's name, counted from one as drivers count them.
export function lapLabel(translate: Translate, lapNumber: number): string {
  return translate("library.lap", { count: lapNumber + 1 });
}

// m:ss.mmm, rounded to whole milliseconds; negative and non-finite times as 0; no time as
// NO_VALUE.
export function formatLapTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return NO_VALUE;
  const ms = Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * 1000));
  const minutes = Math.floor(ms / 60000);
  const secs = Math.floor((ms % 60000) / 1000);
  const millis = ms % 1000;
  return `${minutes}:${String(secs).padStart(2, "0")}.${String(millis).padStart(3, "0")}`;
}
