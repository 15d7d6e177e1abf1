// Local date and time texts (YYYY-MM-DDTHH:MM:SS) with the local zone's offset at that moment
// appended, as the API service takes them.

const two = (n: number) => String(n).padStart(2, "0");

export function toOffsetDateTime(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  const [datePart = "", timePart = ""] = value.split("T");
  const [y, mo, d] = datePart.split("-").map((p) => Number(p));
  if (!y || !mo || !d) return undefined;
  const [h = 0, mi = 0, s = 0] = timePart.split(":").map((p) => Number(p) || 0);
  const local = new Date(y, mo - 1, d, h, mi, s);
  // getTimezoneOffset is minutes west of UTC.
  const east = -local.getTimezoneOffset();
  const sign = east >= 0 ? "+" : "-";
  const abs = Math.abs(east);
  return (
    `${y}-${two(mo)}-${two(d)}T${two(h)}:${two(mi)}:${two(s)}` +
    `${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`
  );
}
