// Sector times of the shown laps: one column per lap, one row per sector, the best time of each
// sector in purple and the difference to the first (fastest) lap beside each time.

import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { deltaTone, formatDelta, sectorCells, type LapSector, type SectorTimeRow } from "./sectors";

const PURPLE = "oklch(62.7% .265 303.9)";
const TONE = {
  slower: "oklch(63.7% .237 25.331)",
  faster: "oklch(69.6% .17 162.48)",
  even: undefined,
} as const;

export function SectorTimesTable({
  rows,
  sectors,
}: {
  rows: SectorTimeRow[];
  sectors: LapSector[];
}) {
  const { t } = useTranslation();
  if (rows.length === 0 || sectors.length === 0) return null;
  const cells = sectorCells(rows, sectors.length);
  // Four laps or more: a denser table, so that every column fits beside the sector names.
  const dense = rows.length >= 4;
  const pad = dense ? "px-1" : "px-1.5";
  return (
    <div
      className="glass-panel flex min-w-0 flex-col gap-1 rounded-lg border border-border p-2"
      data-testid="sector-times"
    >
      <h3 className="text-lg font-semibold">{t("analysis.sectorTimes")}</h3>
      {/* Every lap keeps its column: each cell holds its time above its delta, a head's label
          breaks before the driver or file that tells it apart, and where the columns still do
          not fit, the table scrolls sideways under the sector names, which stay. */}
      <div className="max-h-40 overflow-auto" data-testid="sector-times-scroll">
        <table className={cn("min-w-full", dense ? "text-[12px]" : "text-[13px]")}>
          <thead>
            <tr className="text-[14px] font-semibold text-muted-foreground">
              <th className="sticky left-0 z-10 bg-card px-1 text-center font-semibold">
                {t("analysis.sector")}
              </th>
              {rows.map((r) => {
                const [lap, ...extra] = r.label.split(" · ");
                return (
                  <th
                    key={r.key}
                    className={`${pad} text-center align-top leading-tight font-semibold`}
                    title={`${r.driver || "—"} · ${r.lapTime.toFixed(3)}`}
                  >
                    <span className="inline-flex items-center gap-1 whitespace-nowrap">
                      <span
                        className="inline-block size-2.5 shrink-0 rounded-[2px]"
                        style={{ background: r.color }}
                      />
                      {extra.length > 0 ? `${lap} · ` : lap}
                    </span>
                    {extra.length > 0 && (
                      <span className="block text-[11px] font-normal whitespace-nowrap">
                        {extra.join(" · ")}
                      </span>
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {sectors.map((s) => (
              <tr key={s.index} className="border-t border-border/60">
                <td className="sticky left-0 z-10 bg-card px-1 text-center font-semibold text-muted-foreground">
                  {s.name}
                </td>
                {rows.map((r, ri) => {
                  const cell = cells[ri]![s.index]!;
                  if (cell.time === null)
                    return (
                      <td
                        key={r.key}
                        className={`${pad} text-center font-semibold text-muted-foreground/60`}
                      >
                        -
                      </td>
                    );
                  const delta = cell.delta === null ? null : formatDelta(cell.delta);
                  const tone = cell.delta === null ? undefined : TONE[deltaTone(cell.delta)];
                  return (
                    <td
                      key={r.key}
                      className={`${pad} text-center leading-tight font-semibold whitespace-nowrap tabular-nums`}
                      data-best={cell.best || undefined}
                    >
                      <span className="block" style={cell.best ? { color: PURPLE } : undefined}>
                        {cell.time.toFixed(3)}
                      </span>
                      {delta && (
                        <span
                          className={
                            tone ? "block text-[11px]" : "block text-[11px] text-muted-foreground"
                          }
                          style={{ color: tone }}
                        >
                          {delta}
                        </span>
                      )}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
