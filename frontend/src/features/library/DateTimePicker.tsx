// A local date and time for the filter bar: a month calendar, three time dropdowns, Clear and OK.
// Nothing changes until OK; Clear removes the value.

import { CalendarClock, Check, ChevronLeft, ChevronRight, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../../ui/dropdown-menu";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import {
  draftFromValue,
  draftText,
  monthCells,
  monthTitle,
  shiftMonth,
  shortText,
  weekdayNames,
  type Draft,
} from "./dateTimeDraft";

const two = (n: number) => String(n).padStart(2, "0");

function TimeUnitSelect({
  label,
  value,
  max,
  onChange,
}: {
  label: string;
  value: number;
  max: number;
  onChange: (v: number) => void;
}) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="outline" size="sm" aria-label={label} className="w-12 px-0 tabular-nums">
          {two(value)}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="max-h-56 min-w-0 overflow-y-auto">
        {Array.from({ length: max + 1 }, (_, v) => (
          <DropdownMenuItem
            key={v}
            onSelect={() => onChange(v)}
            className={cn("justify-center tabular-nums", v === value && "text-primary")}
          >
            {two(v)}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function DateTimePicker({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string | null;
  onChange: (value: string | null) => void;
}) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<Draft>(() => draftFromValue(value));
  const [view, setView] = useState<[number, number]>([draft.year, draft.month]);
  const language = i18n.language || "en";

  const onOpenChange = (o: boolean) => {
    if (o) {
      const d = draftFromValue(value);
      setDraft(d);
      setView([d.year, d.month]);
    }
    setOpen(o);
  };
  const [vy, vm] = view;
  const sameMonth = draft.year === vy && draft.month === vm;
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));

  return (
    <Popover open={open} onOpenChange={onOpenChange}>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" aria-label={label} data-testid="filter-time">
          <CalendarClock className="text-muted-foreground" />
          <span className={cn("tabular-nums", value && "text-primary")}>
            {value ? shortText(value) : label}
          </span>
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-72 p-3!" data-testid="datetime-popover">
        <div className="mb-2 flex items-center justify-between">
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            aria-label={t("library.prevMonth")}
            onClick={() => setView(shiftMonth(vy, vm, -1))}
          >
            <ChevronLeft />
          </Button>
          <span className="text-sm font-medium" data-testid="month-title">
            {monthTitle(language, vy, vm)}
          </span>
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            aria-label={t("library.nextMonth")}
            onClick={() => setView(shiftMonth(vy, vm, 1))}
          >
            <ChevronRight />
          </Button>
        </div>
        <div className="grid grid-cols-7 gap-0.5 text-center text-[11px] text-muted-foreground">
          {weekdayNames(language).map((n) => (
            <span key={n}>{n}</span>
          ))}
        </div>
        <div className="mt-1 grid grid-cols-7 gap-0.5" role="grid">
          {monthCells(vy, vm).map((d, i) =>
            d === null ? (
              <span key={`b${i}`} />
            ) : (
              <button
                type="button"
                key={d}
                aria-pressed={sameMonth && d === draft.day}
                onClick={() => set({ year: vy, month: vm, day: d })}
                className={cn(
                  "h-7 rounded text-xs tabular-nums hover:bg-accent",
                  sameMonth && d === draft.day && "bg-primary text-primary-foreground",
                )}
              >
                {d}
              </button>
            ),
          )}
        </div>
        <div className="mt-3 flex items-center justify-center gap-1">
          <TimeUnitSelect
            label={t("library.hour")}
            value={draft.hour}
            max={23}
            onChange={(hour) => set({ hour })}
          />
          :
          <TimeUnitSelect
            label={t("library.minute")}
            value={draft.minute}
            max={59}
            onChange={(minute) => set({ minute })}
          />
          :
          <TimeUnitSelect
            label={t("library.second")}
            value={draft.second}
            max={59}
            onChange={(second) => set({ second })}
          />
        </div>
        <div className="mt-3 flex justify-between">
          <Button
            variant="ghost"
            size="sm"
            disabled={!value}
            onClick={() => {
              onChange(null);
              setOpen(false);
            }}
          >
            <X />
            {t("library.clear")}
          </Button>
          <Button
            size="sm"
            onClick={() => {
              onChange(draftText(draft));
              setOpen(false);
            }}
          >
            <Check />
            {t("common.confirm")}
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}
