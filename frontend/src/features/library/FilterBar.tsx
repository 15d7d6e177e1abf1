// The cloud lists' filters: track, car, season year and quarter, and the time range of the cut.

import { useSelector } from "@tanstack/react-store";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { DateTimePicker } from "./DateTimePicker";
import { FilterPicker } from "./FilterPicker";
import {
  carOptions,
  loadCarList,
  loadTrackList,
  QUARTER_OPTIONS,
  seasonYearOptions,
  trackOptions,
  type PickerOption,
} from "./filterOptions";
import { libraryFilterStore, setNumberFilter, setSplitEnd, setSplitStart } from "./filterStore";

export function FilterBar() {
  const { t } = useTranslation();
  const f = useSelector(libraryFilterStore, (s) => s);
  const [tracks, setTracks] = useState<PickerOption[]>([]);
  const [cars, setCars] = useState<PickerOption[]>([]);
  const years = useMemo(() => seasonYearOptions(), []);

  useEffect(() => {
    let live = true;
    void loadTrackList().then((l) => live && setTracks(trackOptions(l)));
    void loadCarList().then((l) => live && setCars(carOptions(l)));
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex flex-wrap items-center gap-1" data-testid="filter-bar">
      <FilterPicker
        label={t("library.track")}
        value={f.filterTrackId}
        options={tracks}
        onSelect={(v) => setNumberFilter("filterTrackId", v)}
        searchable
      />
      <FilterPicker
        label={t("library.car")}
        value={f.filterCarId}
        options={cars}
        onSelect={(v) => setNumberFilter("filterCarId", v)}
        searchable
      />
      <FilterPicker
        label={t("library.seasonYear")}
        value={f.filterSeasonYear}
        options={years}
        onSelect={(v) => setNumberFilter("filterSeasonYear", v)}
      />
      <FilterPicker
        label={t("library.seasonQuarter")}
        value={f.filterSeasonQuarter}
        options={QUARTER_OPTIONS}
        onSelect={(v) => setNumberFilter("filterSeasonQuarter", v)}
      />
      <DateTimePicker
        label={t("library.splitStart")}
        value={f.filterSplitStart}
        onChange={setSplitStart}
      />
      <DateTimePicker
        label={t("library.splitEnd")}
        value={f.filterSplitEnd}
        onChange={setSplitEnd}
      />
    </div>
  );
}
