// The local source: the IBT files of one folder, read by the core; the once-per-run upload scan
// when the local list first loads; the default folder and the channel options loaded at start.

import { Store } from "@tanstack/react-store";
import {
  getChannelOptions,
  getChosenTelemetryDir,
  getConfig,
  getDefaultTelemetryDir,
  ibtScan,
  listIbtFiles,
  scanIbtMeta,
} from "../../commands";
import type { ChannelOption, TelemetryFileInfo } from "../../records";
import { localListItems, type TelemetryListItem } from "./listItems";

// The upload scan of the first local load: started after each successful local load until one
// scan succeeded; never awaited.
export function createFirstOpenScan(): () => void {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    ibtScan().then(
      (summary) =>
        console.info(
          `[localSource] 首次打开本地目录的上传扫描完成：发现 ${summary.found} 个源文件`,
        ),
      (e) => {
        done = false;
        console.warn("[localSource] 首次打开本地目录的上传扫描未执行:", e);
      },
    );
  };
}

// The page's scan, shared by every local list.
const runFirstOpenScan = createFirstOpenScan();

// The folder's .ibt paths that the core's answer leaves out: files it could not read. Paths are
// compared as the core writes them (folder and name joined alike by both commands).
export function unreadablePaths(
  listed: readonly string[],
  files: readonly TelemetryFileInfo[],
): string[] {
  const read = new Set(files.map((f) => f.filePath));
  return listed.filter((p) => !read.has(p));
}

export class LocalListSource {
  private items: TelemetryListItem[] = [];
  // The .ibt files of the last load that the core could not read.
  unreadable: string[] = [];

  constructor(
    readonly directory: string,
    private readonly firstOpenScan: () => void = runFirstOpenScan,
  ) {}

  async loadList(): Promise<TelemetryListItem[]> {
    // Listed first: a file that appears meanwhile is in the answer, not taken for unreadable.
    const listed = await listIbtFiles(this.directory).catch((e: unknown) => {
      console.warn("[localSource] 列出 .ibt 文件失败:", e);
      return null;
    });
    const files = await scanIbtMeta(this.directory);
    this.firstOpenScan();
    this.items = localListItems(files);
    this.unreadable = listed ? unreadablePaths(listed, files) : [];
    if (this.unreadable.length > 0)
      console.warn(
        `[localSource] ${this.unreadable.length} 个 .ibt 文件无法读取:`,
        this.unreadable,
      );
    return this.items;
  }

  loadMore(): Promise<TelemetryListItem[]> {
    return Promise.resolve(this.items);
  }

  hasMore(): boolean {
    return false;
  }

  reset(): void {
    this.items = [];
  }
}

// The folder the library lists at start: the one the user chose in the settings, else the
// simulator's own telemetry folder (where its recordings are, and which the upload scan always
// reads), else the configured default; empty when none is known. telemetryDir always has a
// value, so only the core can tell a chosen folder from the default.
export async function resolveDefaultTelemetryDir(): Promise<string> {
  try {
    const chosen = await getChosenTelemetryDir();
    if (chosen) return chosen;
  } catch (e) {
    console.warn("[localSource] 读取已选遥测目录失败:", e);
  }
  try {
    const simulator = await getDefaultTelemetryDir();
    if (simulator) return simulator;
  } catch (e) {
    console.warn("[localSource] 读取默认遥测目录失败:", e);
  }
  try {
    return (await getConfig()).telemetryDir ?? "";
  } catch (e) {
    console.warn("[localSource] 读取配置失败:", e);
    return "";
  }
}

export interface ChannelOptionsState {
  channels: ChannelOption[];
  loaded: boolean;
}

export const channelOptionsStore = new Store<ChannelOptionsState>({ channels: [], loaded: false });

export async function loadChannelOptions(): Promise<void> {
  if (channelOptionsStore.state.loaded) return;
  try {
    const channels = await getChannelOptions();
    channelOptionsStore.setState(() => ({ channels, loaded: true }));
  } catch (e) {
    console.warn("[localSource] 读取通道选项失败:", e);
  }
}
