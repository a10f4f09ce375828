import { WORDS } from "@platform-words";
import { useQuery } from "@tanstack/react-query";
import { ChevronRight, Radar, TriangleAlert } from "lucide-react";
import { Button, Spinner } from "../frame/buttons";
import { ViewLayout } from "../frame/layout";
import { count_noun, format_bytes, split_bytes } from "../lib/format";
import { use_found, use_scanning, type ViewSummary } from "../lib/found";
import { system_queries } from "../lib/queries";
import { start_scan_group } from "../lib/scan_query";
import type { DiskSpace } from "../lib/schemas";
import { open_privacy_settings } from "../lib/system_actions";
import {
  altitude_markers,
  disk_shares,
  figure_stretch,
  SCALE_HEIGHT,
  SCALE_TICKS,
  SCALE_WIDTH,
  scale_y,
  type DiskPart,
} from "./disk_figures";
import { use_spring_number } from "./FreeSpaceGauge";
import { navigate_to } from "./navigation";
import { OVERVIEW_ROWS, SCAN_EVERYTHING, SCAN_EVERYTHING_KEY, SUMMARIES, use_overview_found_total } from "./summaries";
import { VIEW_TABLE, type ViewId } from "./view_table";

const PART_COLOURS: Record<DiskPart, string> = {
  Used: "bg-ink-500",
  Purgeable: "bg-ink-400/60",
  "Can be cleared": "bg-orange-500",
  Free: "bg-success/70",
};

/** The subtitle: the volume name, and the system's version when there is one. */
export function overview_subtitle(volume: string | undefined, version: string | undefined): string | undefined {
  if (volume === undefined) return undefined;
  return version ? `${volume} · macOS ${version}` : volume;
}

function AltitudeScale({ disk, found }: { disk: DiskSpace; found: number }) {
  const markers = altitude_markers(disk, found);
  const title =
    `Free space altitude: ${format_bytes(disk.freeBytes)} now` +
    (found > 0 ? `, ${format_bytes(disk.freeBytes + found)} after clearing` : "");
  const free_y = scale_y(markers.free);
  return (
    <svg viewBox={`0 0 ${SCALE_WIDTH} ${SCALE_HEIGHT}`} width={SCALE_WIDTH} height={SCALE_HEIGHT} role="img" aria-label={title}>
      <title>{title}</title>
      <line x1={60} x2={60} y1={scale_y(1)} y2={scale_y(0)} className="stroke-ink-400" strokeWidth={1} />
      {SCALE_TICKS.map((tick) => (
        <g key={tick.fraction}>
          <line x1={tick.long ? 52 : 56} x2={60} y1={scale_y(tick.fraction)} y2={scale_y(tick.fraction)} className="stroke-ink-400" />
          <text x={48} y={scale_y(tick.fraction) + 3} textAnchor="end" className="fill-tertiary text-[9px]">
            {tick.fraction === 0 ? "0" : format_bytes(disk.totalBytes * tick.fraction)}
          </text>
        </g>
      ))}
      {markers.after !== null && (
        <line x1={64} x2={140} y1={scale_y(markers.after)} y2={scale_y(markers.after)} className="stroke-orange-500" strokeDasharray="4 3" />
      )}
      <g className="animate-rise-in motion-reduce:animate-none">
        <line x1={64} x2={140} y1={free_y} y2={free_y} className="stroke-success" strokeWidth={2} />
      </g>
    </svg>
  );
}

function DiskSection({ disk, found }: { disk: DiskSpace; found: number }) {
  const used = disk.totalBytes - disk.freeBytes;
  const free = use_spring_number(disk.freeBytes) ?? disk.freeBytes;
  const { unit } = split_bytes(disk.freeBytes);
  const value = split_bytes(free).value;
  const shares = disk_shares(disk, found);
  return (
    <section className="flex gap-6 rounded-group border border-line bg-raised p-5" aria-label="Disk">
      <div className="flex min-w-0 flex-1 flex-col gap-3">
        <div className="text-secondary">Free on {disk.volumeName}</div>
        <div className="flex items-baseline gap-1.5">
          <span
            data-testid="overview-free"
            className="figure-large text-[40px] font-semibold leading-none transition-[font-stretch] duration-700"
            style={{ fontStretch: `${figure_stretch(disk.freeBytes, disk.totalBytes)}%` }}
          >
            {value}
          </span>
          <span className="text-[18px] font-medium text-secondary">{unit}</span>
        </div>
        <div className="text-secondary" data-testid="disk-line">
          {format_bytes(used)} used of {format_bytes(disk.totalBytes)}
          {found > 0 ? ` · ${format_bytes(found)} can be cleared` : " · Scan everything to see how much can go"}
        </div>
        <div className="flex h-2.5 overflow-hidden rounded-full bg-ink-500/10" data-testid="disk-bar">
          {shares.map((share) => (
            <div key={share.label} className={PART_COLOURS[share.label]} style={{ width: `${share.fraction * 100}%` }} />
          ))}
        </div>
        <ul className="flex flex-wrap gap-x-4 gap-y-1 text-[12px] text-secondary">
          {shares.map((share) => (
            <li key={share.label} className="flex items-center gap-1.5">
              <span className={`h-2 w-2 rounded-full ${PART_COLOURS[share.label]}`} aria-hidden />
              {share.label}
              <span className="tabular-nums text-tertiary">{format_bytes(share.bytes)}</span>
            </li>
          ))}
        </ul>
      </div>
      <AltitudeScale disk={disk} found={found} />
    </section>
  );
}

function FoundCell({ id, summary }: { id: ViewId; summary: ViewSummary }) {
  const found = use_found(summary);
  const scanning = use_scanning(summary);
  if (scanning) return <Spinner />;
  if (!found) return <span className="text-tertiary">{summary.quick ? "Not scanned" : "On demand"}</span>;
  if (found.bytes === 0) return <span className="text-tertiary">{found.unread ? "Could not be read" : "Nothing found"}</span>;
  return (
    <span className="flex flex-col items-end leading-tight">
      <span className="font-medium tabular-nums">{format_bytes(found.bytes)}</span>
      <span className="text-[12px] text-tertiary">{count_noun(found.count, id === "apps" ? "app" : "item")}</span>
    </span>
  );
}

function AreaRow({ id, text }: { id: ViewId; text: string }) {
  const { title, icon: Icon } = VIEW_TABLE[id];
  const summary = SUMMARIES[id];
  return (
    <li>
      <button
        type="button"
        data-area={id}
        onClick={() => navigate_to(id)}
        className="flex w-full items-center gap-3 rounded-control px-3 py-2.5 text-left hover:bg-row-hover focus-visible:outline-2 focus-visible:outline-accent-500"
      >
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-control bg-accent-500/10 text-accent-500">
          <Icon aria-hidden className="h-4 w-4" />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block font-medium">{title}</span>
          <span className="block truncate text-[12px] text-secondary">{text}</span>
        </span>
        <span className="shrink-0 text-right" data-testid={`found-${id}`}>
          {summary && <FoundCell id={id} summary={summary} />}
        </span>
        <ChevronRight aria-hidden className="h-4 w-4 shrink-0 text-tertiary" />
      </button>
    </li>
  );
}

export function OverviewView() {
  const overview = useQuery(system_queries.overview()).data;
  const disk = useQuery(system_queries.disk()).data;
  const found = use_overview_found_total();
  const group = start_scan_group(SCAN_EVERYTHING_KEY, SCAN_EVERYTHING);
  return (
    <ViewLayout
      title="Overview"
      subtitle={overview_subtitle(disk?.volumeName, overview?.macosVersion)}
      actions={
        <Button look="accent" onClick={group.start} disabled={group.isScanning}>
          {group.isScanning ? <Spinner className="h-3.5 w-3.5" /> : <Radar aria-hidden className="h-3.5 w-3.5" />}
          {group.isScanning ? "Scanning" : "Scan everything"}
        </Button>
      }
    >
      <div className="h-full overflow-y-auto">
        <div className="mx-auto flex max-w-[860px] flex-col gap-5 p-5">
          {WORDS.privacy_settings && overview?.fullDiskAccess === "denied" && (
            <div className="flex items-center gap-3 rounded-group border border-caution/30 bg-caution/8 px-4 py-3" role="note">
              <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
              <div className="flex-1">
                <div className="font-medium">Full Disk Access is off</div>
                <div className="text-secondary">
                  macOS hides Photos, Mail and app containers from Vantorel, so some totals will read low.
                </div>
              </div>
              <Button size="sm" onClick={open_privacy_settings}>
                Open Privacy Settings
              </Button>
            </div>
          )}
          {disk ? <DiskSection disk={disk} found={found} /> : <div className="h-[250px]" aria-hidden />}
          <section>
            <h2 className="mb-2 text-[13px] font-semibold">Where the space can come from</h2>
            <ul className="flex flex-col divide-y divide-line rounded-group border border-line">
              {OVERVIEW_ROWS.map((row) => (
                <AreaRow key={row.id} id={row.id} text={row.text} />
              ))}
            </ul>
          </section>
        </div>
      </div>
    </ViewLayout>
  );
}
