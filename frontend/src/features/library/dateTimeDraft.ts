// The date-time picker's arithmetic: values are local times written YYYY-MM-DDTHH:MM:SS.

export interface Draft {
  year: number;
  month: number; // 1-12
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const two = (n: number) => String(n).padStart(2, "0");

export function parseDraft(value: string | null | undefined): Draft | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})T(\d{1,2}):(\d{1,2}):(\d{1,2})$/.exec(value ?? "");
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  return { year, month, day, hour, minute, second };
}

// The value's draft, or now (seconds 0) when there is none or it does not parse.
export function draftFromValue(value: string | null | undefined, now = new Date()): Draft {
  return (
    parseDraft(value) ?? {
      year: now.getFullYear(),
      month: now.getMonth() + 1,
      day: now.getDate(),
      hour: now.getHours(),
      minute: now.getMinutes(),
      second: 0,
    }
  );
}

export function draftText(d: Draft): string {
  return `${d.year}-${two(d.month)}-${two(d.day)}T${two(d.hour)}:${two(d.minute)}:${two(d.second)}`;
}

// MM-DD HH:MM:SS, as the picker's button shows a set value.
export function shortText(value: string): string {
  const d = parseDraft(value);
  if (!d) return value;
  return `${two(d.month)}-${two(d.day)} ${two(d.hour)}:${two(d.minute)}:${two(d.second)}`;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

export function shiftMonth(year: number, month: number, delta: number): [number, number] {
  const index = year * 12 + (month - 1) + delta;
  return [Math.floor(index / 12), (index % 12) + 1];
}

// The month's grid, Sunday first: blanks before the first, the days, blanks to a full week.
export function monthCells(year: number, month: number): (number | null)[] {
  const first = new Date(year, month - 1, 1).getDay();
  const cells: (number | null)[] = Array.from({ length: first }, () => null);
  for (let d = 1; d <= daysInMonth(year, month); d++) cells.push(d);
  while (cells.length % 7 !== 0) cells.push(null);
  return cells;
}

const weekdayCache = new Map<string, string[]>();

// Seven short weekday names in the language, Sunday first.
export function weekdayNames(language: string): string[] {
  let names = weekdayCache.get(language);
  if (!names) {
    const fmt = new Intl.DateTimeFormat(language, { weekday: "short" });
    // 2023-01-01 was a Sunday.
    names = Array.from({ length: 7 }, (_, i) => fmt.format(new Date(2023, 0, 1 + i)));
    weekdayCache.set(language, names);
  }
  return names;
}

export function monthTitle(language: string, year: number, month: number): string {
  return new Intl.DateTimeFormat(language, { month: "long", year: "numeric" }).format(
    new Date(year, month - 1, 1),
  );
}
