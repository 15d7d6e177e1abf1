// One filter of the bar: a button showing the chosen option (or the filter's name) that opens
// either a plain menu or, for long lists, a popover with a search field.

import { ChevronDown } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../ui/dropdown-menu";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { matchOptions, type PickerOption } from "./filterOptions";

interface FilterPickerProps {
  label: string;
  value: number | null;
  options: readonly PickerOption[];
  onSelect: (value: number | null) => void;
  searchable?: boolean;
}

function OptionText({ option, selected }: { option: PickerOption; selected: boolean }) {
  return (
    <span className={cn("flex min-w-0 flex-col", selected && "text-primary")}>
      <span className="truncate">{option.label}</span>
      {option.sublabel && (
        <span className="truncate text-[11px] text-muted-foreground">{option.sublabel}</span>
      )}
    </span>
  );
}

export function FilterPicker({ label, value, options, onSelect, searchable }: FilterPickerProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [field, setField] = useState("");
  // A value no loaded option carries (the list failed to load) shows the filter's name.
  const chosen = value === null ? undefined : options.find((o) => o.value === value);
  const trigger = (
    <Button
      variant="outline"
      size="sm"
      aria-label={label}
      data-testid="filter-picker"
      className="max-w-44 gap-1"
    >
      <span className={cn("truncate", chosen && "text-primary")}>{chosen?.label ?? label}</span>
      <ChevronDown className="text-muted-foreground" />
    </Button>
  );

  if (!searchable) {
    return (
      <DropdownMenu>
        <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="max-h-80 overflow-y-auto">
          <DropdownMenuItem onSelect={() => onSelect(null)}>{t("common.all")}</DropdownMenuItem>
          <DropdownMenuSeparator />
          {options.length === 0 ? (
            <DropdownMenuItem disabled>{t("common.noOptions")}</DropdownMenuItem>
          ) : (
            options.map((o) => (
              <DropdownMenuItem key={o.value} onSelect={() => onSelect(o.value)}>
                <OptionText option={o} selected={o.value === value} />
              </DropdownMenuItem>
            ))
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    );
  }

  const matching = matchOptions(options, field);
  const choose = (v: number | null) => {
    onSelect(v);
    setOpen(false);
    setField("");
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && matching.length > 0) {
      e.preventDefault();
      choose(matching[0]!.value);
    }
  };
  const row = "flex w-full items-center rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent";
  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (!o) setField("");
      }}
    >
      <PopoverTrigger asChild>{trigger}</PopoverTrigger>
      <PopoverContent align="end" className="w-72 p-1!">
        <input
          autoFocus
          value={field}
          onChange={(e) => setField(e.target.value)}
          onKeyDown={onKey}
          placeholder={t("library.filterSearch")}
          aria-label={t("library.filterSearch")}
          className="mb-1 w-full rounded-sm border border-border bg-transparent px-2 py-1 text-sm outline-none"
        />
        <div className="max-h-72 overflow-y-auto" role="listbox" aria-label={label}>
          <button type="button" className={row} onClick={() => choose(null)}>
            {t("common.all")}
          </button>
          {matching.length === 0 ? (
            <div className="px-2 py-1.5 text-sm text-muted-foreground">{t("common.noOptions")}</div>
          ) : (
            matching.map((o) => (
              <button
                type="button"
                key={o.value}
                role="option"
                aria-selected={o.value === value}
                className={row}
                onClick={() => choose(o.value)}
              >
                <OptionText option={o} selected={o.value === value} />
              </button>
            ))
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}
