// The bar above the list: the source's name, for the local source its folder and Scan, the search
// box and Refresh.

import { useSelector } from "@tanstack/react-store";
import { FolderOpen, RefreshCw, ScanSearch, Search } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ibtScan } from "../../commands";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { HoverCard, HoverCardContent, HoverCardTrigger } from "../../ui/hover-card";
import { ErrorNotice, explainError, type ExplainedError } from "../errors";
import { FilterBar } from "./FilterBar";
import { libraryFilterStore, setSearchQuery } from "./filterStore";
import { libraryStore, type LibrarySource } from "./libraryStore";

export function sourceTitle(source: LibrarySource, t: (key: string) => string): string {
  switch (source.kind) {
    case "local":
      return t("library.local");
    case "mine":
      return t("library.sourceMine");
    case "favorites":
      return t("library.sourceFavorites");
    case "favoriteLaps":
      return t("library.sourceFavoritesLaps");
    case "driver":
      return source.userName || t("library.sourceDriver");
    case "team":
      return source.teamName || t("library.sourceTeam");
  }
}

// Kinds whose lists take the filter bar (a driver's list never does).
export function isFilterable(source: LibrarySource): boolean {
  return (
    source.kind === "mine" ||
    source.kind === "favorites" ||
    source.kind === "favoriteLaps" ||
    source.kind === "team"
  );
}

export function ListHeader({
  source,
  onRefresh,
}: {
  source: LibrarySource;
  onRefresh: () => void;
}) {
  const { t } = useTranslation();
  const query = useSelector(libraryFilterStore, (s) => s.searchQuery);
  // A failed Scan is said here, where it was pressed, until the next Scan.
  const [scanError, setScanError] = useState<ExplainedError | null>(null);
  return (
    <div
      className="glass-panel flex flex-wrap items-center gap-2 rounded-lg border border-border px-3 py-2"
      data-testid="list-header"
    >
      <span className="font-semibold" data-testid="list-title">
        {sourceTitle(source, t)}
      </span>
      {source.kind === "local" && <LocalFolder onRefresh={onRefresh} onScanError={setScanError} />}
      <div className="flex min-w-64 flex-1 items-center justify-end gap-1">
        <Search className="size-4 text-muted-foreground" />
        <input
          value={query}
          onChange={(e) => setSearchQuery(e.target.value)}
          placeholder={t("library.search")}
          aria-label={t("library.search")}
          className="w-40 min-w-0 shrink bg-transparent text-sm outline-none"
        />
        {/* Beside the search box: on a narrow window the filters wrap, Refresh never alone. */}
        <Button variant="outline" size="sm" className="ml-1" onClick={onRefresh}>
          <RefreshCw />
          {t("common.refresh")}
        </Button>
      </div>
      {isFilterable(source) && <FilterBar />}
      {source.kind === "local" && scanError && (
        <ErrorNotice error={scanError} className="basis-full text-xs" testId="scan-error" />
      )}
    </div>
  );
}

function LocalFolder({
  onRefresh,
  onScanError,
}: {
  onRefresh: () => void;
  onScanError: (error: ExplainedError | null) => void;
}) {
  const { t } = useTranslation();
  const dir = useSelector(libraryStore, (s) => s.dir);
  const [scanning, setScanning] = useState(false);
  const scan = async () => {
    setScanning(true);
    onScanError(null);
    try {
      const summary = await ibtScan();
      console.info(`[IbtPicker] 手动扫描完成，发现 ${summary.found} 个源文件`);
      onRefresh();
    } catch (e) {
      console.warn("[IbtPicker] 手动扫描失败:", e);
      const why = explainError(e, t("library.scanFailedHint"));
      onScanError({ ...why, summary: t("upload.scanFailed", { msg: why.summary }) });
    } finally {
      setScanning(false);
    }
  };
  return (
    <>
      <FolderOpen className="size-4 shrink-0 text-muted-foreground" />
      <HoverCard openDelay={200}>
        <HoverCardTrigger asChild>
          <span className="max-w-72 truncate text-xs text-muted-foreground" data-testid="local-dir">
            {dir || t("library.iracingDir")}
          </span>
        </HoverCardTrigger>
        <HoverCardContent align="start" className="w-96 text-xs break-all">
          {dir || t("library.iracingDir")}
        </HoverCardContent>
      </HoverCard>
      <Button variant="outline" size="sm" disabled={scanning} onClick={() => void scan()}>
        <ScanSearch className={cn(scanning && "animate-pulse")} />
        {scanning ? t("library.scanning") : t("library.scan")}
      </Button>
    </>
  );
}
