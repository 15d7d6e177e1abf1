// The analysis page's data: each lap's bytes parsed by the program, then its GPS path, its 25
// channel series and its time delta against the primary lap. Four loads, each cancelled when a
// newer run of it starts or the page goes; a cancelled run changes nothing.

import { Store, useSelector } from "@tanstack/react-store";
import { useEffect, useState } from "react";
import { exposeToBrowserTests } from "../../browserTestHandle";
import * as core from "../../commands";
import type { SeriesData } from "../../commands";
import type { ChannelOption, TelemetryFileInfo, TelemetryLapInfo } from "../../records";
import {
  deltaMainKey,
  incompleteLapKeys,
  lapKey,
  LOADED_VARIABLES,
  variableUnit,
  type DeltaMap,
  type PageLap,
  type SeriesMap,
} from "./pageModel";
import { trackLengthOf } from "./chartModel";
import { runningMax, sectorsFromStarts, type LapSector } from "./sectors";
import type { TrackLap } from "./trackMapModel";

// The variables of the drive view and the G-force plot lead LOADED_VARIABLES.
const FIRST_SHOWN_VARIABLES = LOADED_VARIABLES.indexOf("LongAccel") + 1;

function copySeries(map: SeriesMap): SeriesMap {
  return new Map([...map].map(([variable, byLap]) => [variable, new Map(byLap)]));
}

export interface LoadedLap {
  file: TelemetryFileInfo;
  lap: TelemetryLapInfo;
}

export interface LoaderCommands {
  analyzeBytes: (bytes: Uint8Array, key: string) => Promise<TelemetryFileInfo>;
  extractTrackMap: (file: TelemetryFileInfo, lap: TelemetryLapInfo) => Promise<SeriesData>;
  extractSeries: (
    file: TelemetryFileInfo,
    lap: TelemetryLapInfo,
    varName: string,
    unit: string,
  ) => Promise<SeriesData>;
  extractDelta: (
    file: TelemetryFileInfo,
    lap: TelemetryLapInfo,
    mainFile: TelemetryFileInfo,
    mainLap: TelemetryLapInfo,
  ) => Promise<SeriesData>;
}

// The page's loads go out batched: each load's calls (and the three loads that follow the files)
// travel together, and the numbers of the answers come packed.
export const defaultLoaderCommands: LoaderCommands = core.batched;

export async function loadLap(lap: PageLap, cmd: LoaderCommands): Promise<LoadedLap> {
  const file = await cmd.analyzeBytes(lap.bytes, `mem:${lap.md5}`);
  const found = file.laps.find((l) => l.lapNumber === lap.lapNumber) ?? file.laps[0];
  if (!found) throw `Lap ${lap.lapNumber} not found`;
  return { file, lap: found };
}

export function trackLapOf(key: string, color: string, map: SeriesData): TrackLap {
  const n = Math.min(map.x.length, map.y.length);
  const points: { x: number; y: number }[] = [];
  for (let i = 0; i < n; i++) points.push({ x: map.x[i] ?? 0, y: map.y[i] ?? 0 });
  return { key, color, points, pcts: runningMax(map.pct ?? []) };
}

export interface AnalysisData {
  trackLaps: TrackLap[];
  sectors: LapSector[];
  seriesMap: SeriesMap;
  deltaMap: DeltaMap;
  deltaMainKey: string | null;
  trackLength: number | null;
  loadingData: boolean;
  entryKeyOf: (lap: PageLap) => string;
}

interface LoaderState {
  table: Map<string, LoadedLap>;
  trackLaps: TrackLap[];
  sectors: LapSector[];
  seriesMap: SeriesMap;
  deltaMap: DeltaMap;
  // The lap the deltas of deltaMap are measured against.
  deltaMainKey: string | null;
  // The track's length in metres from the primary lap's lap distance; null while unknown.
  trackLength: number | null;
  loadingData: boolean;
}

// One run of one load: cancelled when the next run of the same load starts or the page goes.
class Run {
  cancelled = false;
}

export class AnalysisLoader {
  readonly store = new Store<LoaderState>({
    table: new Map(),
    trackLaps: [],
    sectors: [],
    seriesMap: new Map(),
    deltaMap: new Map(),
    deltaMainKey: null,
    trackLength: null,
    loadingData: false,
  });
  private laps: readonly PageLap[] = [];
  private options: readonly ChannelOption[] = [];
  // The lap the driver chose to measure against (its key), or null.
  private chosen: string | null = null;
  // The lap the newest run of the deltas measures against.
  private deltaMain: string | null = null;
  private runs: Record<"files" | "maps" | "series" | "deltas", Run | null> = {
    files: null,
    maps: null,
    series: null,
    deltas: null,
  };

  constructor(private readonly cmd: LoaderCommands = defaultLoaderCommands) {}

  private set(patch: Partial<LoaderState>): void {
    this.store.setState((s) => ({ ...s, ...patch }));
  }

  private begin(load: keyof AnalysisLoader["runs"]): Run {
    if (this.runs[load]) this.runs[load]!.cancelled = true;
    const run = new Run();
    this.runs[load] = run;
    return run;
  }

  // Inputs compared by identity; each load runs again when one of its inputs changed. A new
  // lap for the deltas to be measured against asks for the deltas alone, and the page keeps its
  // charts meanwhile.
  update(
    laps: readonly PageLap[],
    options: readonly ChannelOption[],
    chosen: string | null = null,
  ): void {
    const lapsChanged = laps !== this.laps;
    const optionsChanged = options !== this.options;
    this.laps = laps;
    this.options = options;
    this.chosen = chosen;
    if (lapsChanged) {
      this.loadFiles();
      this.loadMaps();
      this.loadDeltas();
    } else if (this.mainKey() !== this.deltaMain) this.loadDeltas(false);
    if (lapsChanged || optionsChanged) this.loadSeries();
  }

  // The lap the deltas measure against: the driver's choice, else the primary lap unless it is
  // an out lap, an in lap or incomplete (known once the paths are in).
  private mainKey(): string | null {
    return deltaMainKey(this.laps, this.chosen, incompleteLapKeys(this.store.state.trackLaps));
  }

  // Whether the page should show its loading state for these laps: while a load is at work, and
  // also before the loader has been handed laps it has not seen (the page's first render comes
  // before its effects), so that the charts are not built for that one render and torn down
  // again when the first load starts.
  loadingFor(laps: readonly PageLap[]): boolean {
    return this.store.state.loadingData || (laps.length > 0 && laps !== this.laps);
  }

  dispose(): void {
    for (const run of Object.values(this.runs)) if (run) run.cancelled = true;
  }

  private loaded(): PageLap[] {
    const { table } = this.store.state;
    return this.laps.filter((l) => table.has(lapKey(l)));
  }

  private loadFiles(): void {
    const run = this.begin("files");
    const laps = this.laps;
    if (laps.length === 0) {
      this.set({ table: new Map() });
      this.afterTable();
      return;
    }
    this.set({ loadingData: true });
    Promise.all(laps.map((l) => loadLap(l, this.cmd)))
      .then((loaded) => {
        if (run.cancelled) return;
        const table = new Map<string, LoadedLap>();
        laps.forEach((l, i) => table.set(lapKey(l), loaded[i]!));
        this.set({ table });
        this.afterTable();
      })
      .catch((e) => {
        if (!run.cancelled) console.error(e);
      })
      .finally(() => {
        if (!run.cancelled) this.set({ loadingData: false });
      });
  }

  // The program answers the calls of one exchange in the order they were made, so those the
  // first drawn charts need go first: paths and deltas, then the series.
  private afterTable(): void {
    this.loadMaps();
    this.loadDeltas();
    this.loadSeries();
  }

  private loadMaps(): void {
    const run = this.begin("maps");
    const loaded = this.loaded();
    const { table } = this.store.state;
    if (loaded.length === 0) {
      this.set({ trackLaps: [], sectors: [] });
      return;
    }
    this.set({ loadingData: true });
    const primary = this.laps[0];
    if (primary && table.has(lapKey(primary))) {
      const { file, lap } = table.get(lapKey(primary))!;
      this.set({ sectors: sectorsFromStarts(file.trackSectors) });
      // Positions along the lap read in metres too once the track's length is known.
      this.cmd.extractSeries(file, lap, "LapDist", "").then(
        (s) => {
          if (!run.cancelled) this.set({ trackLength: trackLengthOf(s.y, s.pct) });
        },
        (e) => {
          if (!run.cancelled) console.error(e);
        },
      );
    }
    const arrived: TrackLap[] = [];
    void Promise.all(
      loaded.map(async (l) => {
        const key = lapKey(l);
        const { file, lap } = table.get(key)!;
        try {
          const map = await this.cmd.extractTrackMap(file, lap);
          arrived.push(trackLapOf(key, l.color, map));
        } catch (e) {
          if (!run.cancelled) console.error(e);
        }
      }),
    ).then(() => {
      if (run.cancelled) return;
      this.set({ trackLaps: arrived, loadingData: false });
      // An incomplete primary lap is known only now: the deltas then measure against another.
      if (this.deltaMain !== null && this.mainKey() !== this.deltaMain) this.loadDeltas(false);
    });
  }

  private loadSeries(): void {
    const run = this.begin("series");
    const loaded = this.loaded();
    const { table } = this.store.state;
    if (loaded.length === 0) {
      this.set({ seriesMap: new Map() });
      return;
    }
    this.set({ loadingData: true });
    const next: SeriesMap = new Map();
    const request = (variables: readonly string[]): Promise<void> => {
      const requests: Promise<void>[] = [];
      for (const variable of variables) {
        const unit = variableUnit(variable, this.options);
        for (const l of loaded) {
          const key = lapKey(l);
          const { file, lap } = table.get(key)!;
          requests.push(
            this.cmd.extractSeries(file, lap, variable, unit).then(
              (s) => {
                let byLap = next.get(variable);
                if (!byLap) next.set(variable, (byLap = new Map()));
                byLap.set(key, s);
              },
              (e) => {
                if (!run.cancelled) console.error(e);
              },
            ),
          );
        }
      }
      return Promise.all(requests).then(() => undefined);
    };
    // All asked for at once, the drive view's (the page opens on it) and the G-force plot's
    // first: the program answers them first, and they are published as soon as they are in,
    // before the tyre view's. Each publication is a table of its own.
    const shown = request(LOADED_VARIABLES.slice(0, FIRST_SHOWN_VARIABLES));
    const rest = request(LOADED_VARIABLES.slice(FIRST_SHOWN_VARIABLES));
    void shown.then(() => {
      if (!run.cancelled) this.set({ seriesMap: copySeries(next) });
    });
    void Promise.all([shown, rest]).then(() => {
      if (!run.cancelled) this.set({ seriesMap: next, loadingData: false });
    });
  }

  private loadDeltas(showLoading = true): void {
    const run = this.begin("deltas");
    const loaded = this.loaded();
    const { table } = this.store.state;
    const main = this.mainKey();
    this.deltaMain = main;
    const primary = main !== null ? table.get(main) : undefined;
    if (loaded.length === 0 || !primary) {
      this.set({ deltaMap: new Map(), deltaMainKey: null });
      return;
    }
    if (showLoading) this.set({ loadingData: true });
    const next: DeltaMap = new Map();
    void Promise.all(
      loaded.map(async (l) => {
        const key = lapKey(l);
        const { file, lap } = table.get(key)!;
        try {
          next.set(key, await this.cmd.extractDelta(file, lap, primary.file, primary.lap));
        } catch (e) {
          if (!run.cancelled) console.error(e);
        }
      }),
    ).then(() => {
      if (!run.cancelled)
        this.set(
          showLoading
            ? { deltaMap: next, deltaMainKey: main, loadingData: false }
            : { deltaMap: next, deltaMainKey: main },
        );
    });
  }
}

export function useAnalysisData(
  laps: readonly PageLap[],
  options: readonly ChannelOption[],
  chosenReference: string | null = null,
  cmd: LoaderCommands = defaultLoaderCommands,
): AnalysisData {
  const [loader] = useState(() => {
    const created = new AnalysisLoader(cmd);
    // Browser tests wait on it for every load to have arrived; the benchmark times a lap's parse
    // as the page asks for it.
    exposeToBrowserTests({ analysisData: created.store, analyzeBytes: cmd.analyzeBytes });
    return created;
  });
  useEffect(() => {
    loader.update(laps, options, chosenReference);
  }, [loader, laps, options, chosenReference]);
  useEffect(() => () => loader.dispose(), [loader]);
  const state = useSelector(loader.store);
  return {
    trackLaps: state.trackLaps,
    sectors: state.sectors,
    seriesMap: state.seriesMap,
    deltaMap: state.deltaMap,
    deltaMainKey: state.deltaMainKey,
    trackLength: state.trackLength,
    loadingData: loader.loadingFor(laps),
    entryKeyOf: lapKey,
  };
}
