// Sector times of the shown laps: one column per lap, one row per sector, the best time of each
// sector in purple and the difference to the first (fastest) lap beside each time.

import { useTranslation } from "react-i18next";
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
  return (
    <div
      className="glass-panel flex min-w-0 flex-col gap-1 rounded-lg border border-border p-2"
      data-testid="sector-times"
    >
      <h3 className="text-lg font-semibold">{t("analysis.sectorTimes")}</h3>
      <div className="max-h-40 overflow-auto">
        <table className="w-full text-[13px]">
          <thead>
            <tr className="text-[14px] font-semibold text-muted-foreground">
              <th className="px-1 text-center font-semibold">{t("analysis.sector")}</th>
              {rows.map((r) => (
                <th
                  key={r.key}
                  className="px-1 text-center font-semibold whitespace-nowrap"
                  title={`${r.driver || "—"} · ${r.lapTime.toFixed(3)}`}
                >
                  <span className="inline-flex items-center gap-1">
                    <span
                      className="inline-block size-2.5 rounded-[2px]"
                      style={{ background: r.color }}
                    />
                    {r.label}
                  </span>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {sectors.map((s) => (
              <tr key={s.index} className="border-t border-border/60">
                <td className="px-1 text-center font-semibold text-muted-foreground">{s.name}</td>
                {rows.map((r, ri) => {
                  const cell = cells[ri]![s.index]!;
                  if (cell.time === null)
                    return (
                      <td
                        key={r.key}
                        className="px-1 text-center font-semibold text-muted-foreground/60"
                      >
                        -
                      </td>
                    );
                  const delta = cell.delta === null ? null : formatDelta(cell.delta);
                  return (
                    <td
                      key={r.key}
                      className="px-1 text-center font-semibold whitespace-nowrap tabular-nums"
                      data-best={cell.best || undefined}
                    >
                      {delta && (
                        <span aria-hidden="true" className="invisible mr-1 text-[11px]">
                          {delta}
                        </span>
                      )}
                      <span style={cell.best ? { color: PURPLE } : undefined}>
                        {cell.time.toFixed(3)}
                      </span>
                      {delta && (
                        <span
                          className={
                            TONE[deltaTone(cell.delta!)]
                              ? "ml-1 text-[11px]"
                              : "ml-1 text-[11px] text-muted-foreground"
                          }
                          style={{ color: TONE[deltaTone(cell.delta!)] }}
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
