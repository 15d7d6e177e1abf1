// The analysis page's header: back to the library, the Channels menu and the track info card.

import { ArrowLeft, ChevronDown, Info } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../ui/button";
import { HoverCard, HoverCardContent, HoverCardTrigger } from "../../ui/hover-card";
import { Popover, PopoverContent, PopoverTrigger } from "../../ui/popover";
import { Switch } from "../../ui/switch";
import { sanitizeDescription, type TrackPresentation } from "../tracks";

export function PageHeader({
  trackInfo,
  onBack,
  extra,
}: {
  trackInfo: TrackPresentation | null;
  onBack: () => void;
  extra?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="glass-panel flex shrink-0 items-center gap-3 rounded-lg border border-border p-2">
      <Button variant="outline" size="sm" onClick={onBack}>
        <ArrowLeft />
        {t("analysis.backToLibrary")}
      </Button>
      {extra}
      <div className="flex-1" />
      {trackInfo && <TrackInfoCard info={trackInfo} />}
    </div>
  );
}

export interface ChannelEntry {
  name: string;
  title: string;
  unit: string;
  color: string;
}

export function ChannelsMenu({
  channels,
  visible,
  onToggle,
}: {
  channels: ChannelEntry[];
  visible: ReadonlySet<string>;
  onToggle: (name: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" data-testid="channels-menu">
          {t("analysis.channels")}
          <span className="text-muted-foreground tabular-nums">
            {visible.size}/{channels.length}
          </span>
          <ChevronDown />
        </Button>
      </PopoverTrigger>
      {/* The class joiner does not drop the popover's own padding: this one is marked to win. */}
      <PopoverContent align="start" className="w-72 p-1!">
        <ul className="flex flex-col">
          {channels.map((c) => (
            <li
              key={c.name}
              role="menuitemcheckbox"
              aria-checked={visible.has(c.name)}
              tabIndex={0}
              onClick={() => onToggle(c.name)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  onToggle(c.name);
                }
              }}
              className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none hover:bg-muted focus-visible:bg-muted"
            >
              <span className="size-2.5 shrink-0 rounded-[2px]" style={{ background: c.color }} />
              <span className="min-w-0 flex-1 truncate">
                {c.title}
                {c.unit !== "" && <span className="text-muted-foreground"> ({c.unit})</span>}
              </span>
              <span onClick={(e) => e.stopPropagation()}>
                <Switch
                  checked={visible.has(c.name)}
                  onCheckedChange={() => onToggle(c.name)}
                  aria-label={c.title}
                />
              </span>
            </li>
          ))}
        </ul>
      </PopoverContent>
    </Popover>
  );
}

export function TrackInfoCard({ info }: { info: TrackPresentation }) {
  const { t } = useTranslation();
  // A picture that cannot be loaded (offline, or the image host is down) is left out instead of
  // showing as a broken image.
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const fail = (url: string) => setFailed((f) => (f.has(url) ? f : new Set([...f, url])));
  const backgroundUrl =
    info.backgroundUrl !== null && !failed.has(info.backgroundUrl) ? info.backgroundUrl : null;
  const logoUrl = info.logoUrl !== null && !failed.has(info.logoUrl) ? info.logoUrl : null;
  const header = backgroundUrl !== null || logoUrl !== null;
  // Parsed once per description, not at every render of the page around the card.
  const description = useMemo(
    () => (info.description ? sanitizeDescription(info.description) : null),
    [info.description],
  );
  return (
    <HoverCard openDelay={150} closeDelay={100}>
      <HoverCardTrigger asChild>
        <Button
          variant="ghost"
          size="icon"
          className="size-7!"
          aria-label={t("analysis.trackInfo")}
        >
          <Info />
        </Button>
      </HoverCardTrigger>
      <HoverCardContent
        side="bottom"
        align="start"
        className="w-80 max-w-[85vw] overflow-hidden p-0!"
      >
        {header && (
          <div className="relative flex h-28 items-center justify-center overflow-hidden bg-muted">
            {backgroundUrl && (
              <img
                src={backgroundUrl}
                onError={() => fail(backgroundUrl)}
                alt=""
                aria-hidden="true"
                draggable={false}
                className="pointer-events-none absolute inset-0 h-full w-full object-cover"
              />
            )}
            {logoUrl && (
              <div className="relative rounded-md bg-white/40 p-2 backdrop-blur-sm">
                <img
                  src={logoUrl}
                  onError={() => fail(logoUrl)}
                  alt=""
                  draggable={false}
                  className="h-10 w-auto"
                />
              </div>
            )}
          </div>
        )}
        {description && (
          <div
            className={
              "track-description max-h-40 overflow-y-auto px-3 pb-3 text-xs leading-relaxed text-muted-foreground " +
              (header ? "pt-2" : "pt-3")
            }
          >
            {description}
          </div>
        )}
      </HoverCardContent>
    </HoverCard>
  );
}
