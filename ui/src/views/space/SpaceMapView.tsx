// The Space Map: pick a root, scan it, browse it folder by folder as a tree map beside a sorted
// list, list its largest files, and remove what the user ticks.
import { Menu } from "@base-ui/react/menu";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { WORDS } from "@platform-words";
import { ArrowUp, ChevronRight, Ellipsis, FolderOpen, FolderSearch, LayoutGrid, Lock, Radar, RotateCcw } from "lucide-react";
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { toast } from "sonner";
import { call_command } from "../../lib/client";
import { choose_folders } from "../../lib/folder_chooser";
import { base_name, count_noun, format_bytes, format_date, format_number, tilde_path } from "../../lib/format";
import { home_folder, system_queries, use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, ProgressBar, SegmentedChoice, Spinner, Tooltip } from "../../frame/controls";
import { EmptyState, ScanErrorPanel, SkeletonRows, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { ROW_MENU_ITEM, RowMenu } from "../../frame/RowMenu";
import { selected_bytes, toggle_selected, type ListColumn, type Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { row_control, SharedList } from "../../frame/SharedList";
import { NodeIcon } from "./icons";
import { space_map_layout } from "./map_layout";
import {
  after_space_removal,
  forget_scan,
  space_children_query,
  space_largest_query,
  space_scan_query,
} from "./queries";
import type { ScanStats, SpaceChildren, SpaceNode, TrailStep } from "./schemas";
import { SpaceMap } from "./SpaceMap";
import {
  collapse_trail,
  file_count_text,
  is_openable,
  is_removable,
  node_title,
  parent_folder,
  scan_time_text,
  share_text,
  unread_headline,
  unread_reason,
} from "./texts";

export const DATA_VOLUME = "/System/Volumes/Data";

/** The roots offered: those this system has (Applications only where applications live in
 *  /Applications), the whole volume named as the system names it (`volume_name`, the disk's),
 *  and the chosen folder last once there is one. */
export function root_options(chosen: string | null, volume_name?: string): { value: string; label: string }[] {
  const rows: { value: string; label: string }[] = [{ value: "~", label: "Home" }];
  if (WORDS.applications_root) rows.push({ value: "/Applications", label: "Applications" });
  rows.push({ value: DATA_VOLUME, label: WORDS.data_volume_label(volume_name) });
  if (chosen !== null) rows.push({ value: chosen, label: base_name(chosen) });
  return rows;
}

export function root_label(root: string, chosen: string | null, volume_name?: string): string {
  return root_options(chosen, volume_name).find((row) => row.value === root)?.label ?? base_name(root);
}

/** The candidates of a review: the selected, removable rows in the answer's order. */
export function review_candidates(rows: readonly SpaceNode[], selection: ReadonlySet<string>, home: string | undefined) {
  return rows
    .filter((row) => selection.has(String(row.id)) && is_removable(row))
    .map((row) => ({
      id: String(row.id),
      path: row.path,
      name: node_title(row, 1),
      bytes: row.bytes,
      method: row.removal ?? ("trash" as const),
      detail: tilde_path(parent_folder(row.path), home),
    }));
}

// The skeleton map while a scan measures: nine files of falling sizes on a 1000 x 620 area.
const SKELETON_SIZES = [34, 22, 14, 9, 7, 5, 4, 3, 2];
const SKELETON_TILES = (() => {
  const node = (id: number, bytes: number): SpaceNode => ({
    id, name: "", path: "", kind: "file", bytes, share: bytes / 100, files: 1, modified: null, hasChildren: false, removal: null,
  });
  const answer: SpaceChildren = {
    node: { ...node(0, 100), kind: "directory", hasChildren: true },
    trail: [],
    children: SKELETON_SIZES.map((bytes, index) => ({ ...node(index + 1, bytes), preview: [], previewRest: { count: 0, bytes: 0 } })),
    remainder: { count: 0, bytes: 0 },
  };
  return space_map_layout(answer, 1000, 620);
})();

const SHIMMER =
  "motion-shimmer animate-shimmer bg-[linear-gradient(90deg,rgb(115_126_146/0.13)_25%,rgb(115_126_146/0.24)_50%,rgb(115_126_146/0.13)_75%)] bg-[length:200%_100%]";

const get_id = (node: SpaceNode) => String(node.id);
const get_bytes = (node: SpaceNode) => node.bytes;
const get_name = (node: SpaceNode) => node_title(node, 1);

const LARGEST_COLUMNS: ListColumn<SpaceNode>[] = [
  {
    id: "modified",
    label: "Modified",
    width: 112,
    align: "left",
    render: (node) => format_date(node.modified),
    sortValue: (node) => (node.modified ? Date.parse(node.modified) : 0),
  },
];

type Mode = "map" | "largest";

/** Where the focus goes once an opened folder is shown, when the control that opened it has
 *  gone with the folder it was in: the list's first row, or the map's tile in the tab order. */
type Refocus = "list" | "map";

/** Where the focus goes in a newly shown list: the check box of the first row that can be
 *  ticked (so that the keys move on from it), else the first row's first control. */
export function first_row_control(list: HTMLElement): HTMLElement | null {
  const check = list.querySelector<HTMLElement>('[data-row-id] [data-row-check]:not([data-disabled]):not([aria-disabled="true"])');
  if (check) return check;
  const row = list.querySelector<HTMLElement>("[data-row-id]");
  return row ? row_control(row) : null;
}

/** Backspace or Escape, without a modifier, pressed on a control of `area` (not in a text field,
 *  nor in a menu drawn outside it) and not yet handled: the key that goes up one folder. */
function is_up_key(event: KeyboardEvent<HTMLElement>): boolean {
  if (event.key !== "Backspace" && event.key !== "Escape") return false;
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const target = event.target as HTMLElement;
  if (!event.currentTarget.contains(target)) return false;
  return !target.closest("input, textarea, [contenteditable=true]");
}

export function SpaceMapView() {
  const client = useQueryClient();
  const home = use_home_folder();
  const [root, set_root] = useState("~");
  const [chosen, set_chosen] = useState<string | null>(null);
  const [requested, set_requested] = useState<ReadonlySet<string>>(() => new Set());
  const [mode, set_mode] = useState<Mode>("map");
  const [location, set_location] = useState<{ scanId: string; nodeId: number } | null>(null);
  const [selections, set_selections] = useState<ReadonlyMap<string, ReadonlySet<string>>>(() => new Map());
  const [revision, set_revision] = useState(0);
  const [contents_sort, set_contents_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [largest_sort, set_largest_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const { exitingIds, exit_rows } = use_row_exit();

  const volume_name = useQuery(system_queries.disk()).data?.volumeName;
  const label = root_label(root, chosen, volume_name);
  const scan = use_scan_query(space_scan_query(root), requested.has(root));
  const result = scan.data;
  const scanId = result?.scanId ?? null;
  const folder = location && location.scanId === scanId ? location.nodeId : 0;

  const folder_query = useQuery({
    ...space_children_query(scanId ?? "", folder),
    enabled: scanId !== null,
    placeholderData: keepPreviousData,
  });
  const largest_query = useQuery({
    ...space_largest_query(scanId ?? ""),
    enabled: scanId !== null && mode === "largest",
  });
  const answer = scanId !== null ? folder_query.data : undefined;
  const rows = useMemo(
    () => (mode === "largest" ? (largest_query.data ?? []) : (answer?.children ?? [])),
    [mode, largest_query.data, answer],
  );
  const selection_key = scanId === null ? null : `${scanId}:${mode === "largest" ? "largest" : folder}`;
  const selection = useMemo(
    () => (selection_key ? (selections.get(selection_key) ?? new Set<string>()) : new Set<string>()),
    [selections, selection_key],
  );

  const set_selection = useCallback(
    (next: ReadonlySet<string>) => {
      if (!selection_key) return;
      set_selections((current) => new Map(current).set(selection_key, next));
    },
    [selection_key],
  );

  function request(next_root: string): void {
    set_requested((current) => new Set(current).add(next_root));
  }

  function pick_root(next_root: string): void {
    set_root(next_root);
    set_mode("map");
  }

  const open_folder = useCallback(
    (nodeId: number) => {
      if (scanId === null) return;
      set_mode("map");
      set_location({ scanId, nodeId });
    },
    [scanId],
  );

  function go_up(): void {
    const trail = answer?.trail ?? [];
    if (trail.length >= 2) open_folder(trail[trail.length - 2].id);
  }

  // A folder opened from the list, the path bar or a click on the map redraws what held the
  // focus: the focus then moves to the new folder's list or map, so that the keys keep working.
  const browse_area = useRef<HTMLDivElement>(null);
  const refocus = useRef<Refocus | null>(null);
  const shown_folder = answer?.node.id;
  useEffect(() => {
    const target = refocus.current;
    const area = browse_area.current;
    if (target === null || shown_folder !== folder || !area) return;
    refocus.current = null;
    // The list draws its rows once it has measured itself: the focus moves when they are there.
    const moved = (): boolean => {
      const active = document.activeElement;
      if (active && active !== document.body && active.isConnected) return true;
      const list = area.querySelector<HTMLElement>("[data-contents-list]");
      const row = list ? first_row_control(list) : null;
      const tile = area.querySelector<HTMLElement>('button[data-tile-key][tabindex="0"]');
      const next = target === "list" ? row : (tile ?? row);
      next?.focus();
      return next !== null;
    };
    if (moved()) return;
    const observer = new MutationObserver(() => {
      if (moved()) observer.disconnect();
    });
    observer.observe(area, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [shown_folder, folder]);

  /** Opens a folder from the list or another control of the browse area. */
  const open_from = useCallback(
    (target: Refocus) => (nodeId: number) => {
      if (nodeId !== folder) refocus.current = target;
      open_folder(nodeId);
    },
    [open_folder, folder],
  );
  const open_from_list = useMemo(() => open_from("list"), [open_from]);
  const open_from_map = useMemo(() => open_from("map"), [open_from]);

  function on_browse_key(event: KeyboardEvent<HTMLDivElement>): void {
    if (!is_up_key(event) || (answer?.trail.length ?? 0) < 2) return;
    event.preventDefault();
    const in_list = (event.target as HTMLElement).closest("[data-contents-list]") !== null;
    refocus.current = in_list ? "list" : "map";
    go_up();
  }

  function rescan(): void {
    if (scanId !== null) forget_scan(scanId);
    set_selections(new Map());
    set_location(null);
    request(root);
    void scan.rescan();
  }

  async function choose_folder(): Promise<void> {
    let paths: string[] | null;
    try {
      paths = await choose_folders("Choose a folder to map", home_folder(), false);
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
      return;
    }
    if (!paths) return;
    const path = paths[0];
    set_chosen(path);
    pick_root(path);
    request(path);
  }

  function review(): void {
    if (scanId === null) return;
    const candidates = review_candidates(rows, selection, home);
    if (candidates.length === 0) return;
    const reviewed = scanId;
    open_removal_dialog({
      title: `Remove ${count_noun(candidates.length, "item")}`,
      scope: "user-chosen",
      candidates,
      onComplete: ({ removedIds, report }) => {
        const paths = report.removed.map((item) => item.path);
        exit_rows(removedIds, () => {
          void after_space_removal(reviewed, paths, removedIds, {
            call: call_command,
            client,
            notify_error: (message) => toast.error(message),
            bump_revision: () => set_revision((value) => value + 1),
            drop_from_selections: (ids) =>
              set_selections((current) => {
                const next = new Map<string, ReadonlySet<string>>();
                for (const [key, set] of current) next.set(key, new Set([...set].filter((id) => !ids.includes(id))));
                return next;
              }),
          });
        });
      },
    });
  }

  const subtitle = result
    ? `${label} · ${format_bytes(result.root.bytes)} · ${scan_time_text(result.stats.files, result.stats.durationMs)}${result.stats.cancelled ? " · stopped early" : ""}`
    : "Every folder and file by size, drawn to scale";

  let body: ReactNode;
  if (scan.isFetching && !result) {
    body = <MeasuringPanel label={label} progress={scan.progress} home={home} onStop={scan.cancel} />;
  } else if (scan.error && !result) {
    body = <ScanErrorPanel error={scan.error} onRetry={rescan} />;
  } else if (result) {
    if (mode === "largest") {
      body = (
        <LargestFiles
          query={largest_query}
          home={home}
          selection={selection}
          onSelection={set_selection}
          exitingIds={exitingIds}
          sort={largest_sort}
          onSort={set_largest_sort}
        />
      );
    } else if (answer) {
      body = (
        <div ref={browse_area} className="flex h-full flex-col" onKeyDown={on_browse_key}>
          <PathBar
            answer={answer}
            rootBytes={result.root.bytes}
            stats={result.stats}
            home={home}
            onOpen={open_from_map}
            onUp={() => {
              refocus.current = "map";
              go_up();
            }}
          />
          <div className="@container min-h-0 flex-1">
            <div className="flex h-full flex-col @3xl:flex-row">
              <div className="min-h-[180px] flex-1 @3xl:min-h-0">
                <SpaceMap
                  answer={answer}
                  selection={selection}
                  exitingIds={exitingIds}
                  revision={revision}
                  folderName={answer.node.name}
                  onOpen={open_from_map}
                  onToggle={(id) => set_selection(toggle_selected(selection, id))}
                  onUp={answer.trail.length >= 2 ? go_up : null}
                />
              </div>
              <div className="flex min-h-[180px] flex-1 flex-col border-t border-line @3xl:w-[clamp(400px,46%,640px)] @3xl:flex-none @3xl:border-t-0 @3xl:border-l">
                <ContentsList
                  answer={answer}
                  selection={selection}
                  onSelection={set_selection}
                  exitingIds={exitingIds}
                  sort={contents_sort}
                  onSort={set_contents_sort}
                  onOpen={open_from_list}
                  stats={result.stats}
                />
              </div>
            </div>
          </div>
        </div>
      );
    } else if (folder_query.error) {
      body = <ScanErrorPanel error={folder_query.error} onRetry={rescan} />;
    } else {
      body = (
        <div className="flex h-full items-center justify-center">
          <Spinner className="h-5 w-5" />
        </div>
      );
    }
  } else {
    body = (
      <EmptyState
        icon={<LayoutGrid />}
        title={`Map ${label}`}
        text={`Vantorel measures every folder and file and draws them to scale, so the heaviest stand out. Nothing on the disk changes while it looks.${root === DATA_VOLUME ? " The whole volume holds every account's files and can take a few minutes." : ""}`}
        action={
          <Button look="accent" size="lg" onClick={() => request(root)}>
            <Radar aria-hidden className="h-4 w-4" />
            {`Scan ${label}`}
          </Button>
        }
      />
    );
  }

  return (
    <ViewLayout
      title="Space Map"
      subtitle={subtitle}
      actions={
        result ? (
          <Tooltip content="Scan again">
            <Button size="icon" look="ghost" aria-label="Scan again" onClick={rescan}>
              <RotateCcw aria-hidden className="h-4 w-4" />
            </Button>
          </Tooltip>
        ) : undefined
      }
      toolbar={
        <>
          <SegmentedChoice label="Folder to map" value={root} options={root_options(chosen, volume_name)} onChange={pick_root} />
          <Button look="ghost" onClick={() => void choose_folder()}>
            <FolderOpen aria-hidden className="h-3.5 w-3.5" />
            Choose Folder…
          </Button>
          {result && (
            <div className="ml-auto">
              <SegmentedChoice
                label="View"
                value={mode}
                options={[
                  { value: "map", label: "Map" },
                  { value: "largest", label: "Largest files" },
                ]}
                onChange={set_mode}
              />
            </div>
          )}
        </>
      }
    >
      <div className="relative h-full">
        {body}
        <SelectionBar
          count={selection.size}
          bytes={selected_bytes(rows, selection, get_id, get_bytes)}
          onReview={review}
          onClear={() => set_selection(new Set())}
        />
      </div>
    </ViewLayout>
  );
}

function MeasuringPanel({
  label,
  progress,
  home,
  onStop,
}: {
  label: string;
  progress: { done: number; bytes: number; current: string | null } | null;
  home: string | undefined;
  onStop: () => void;
}) {
  const counted = progress && progress.done > 0 ? ` · ${format_number(progress.done)} files · ${format_bytes(progress.bytes)}` : "";
  return (
    <div className="flex h-full flex-col">
      <div className="flex flex-col gap-2.5 px-5 pt-5 pb-3">
        <div className="flex items-center gap-2.5">
          <Spinner />
          <div className="min-w-0 flex-1">
            <div className="font-medium">
              {`Measuring ${label}`}
              <span className="text-secondary">{counted}</span>
            </div>
            <div className="selectable truncate text-[12px] text-tertiary">
              {progress?.current ? tilde_path(progress.current, home) : "\u00a0"}
            </div>
          </div>
          <Button size="sm" look="ghost" onClick={onStop}>
            Stop
          </Button>
        </div>
        <ProgressBar value={null} label={`Measuring ${label}`} />
      </div>
      <div aria-hidden className="relative min-h-0 flex-1 p-3">
        <div className="relative h-full w-full">
          {SKELETON_TILES.map((tile) => (
            <span
              key={tile.key}
              className={`absolute rounded-[4px] ${SHIMMER}`}
              style={{
                left: `${tile.x / 10}%`,
                top: `${(tile.y / 620) * 100}%`,
                width: `${tile.width / 10}%`,
                height: `${(tile.height / 620) * 100}%`,
              }}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

/** The menu's word for the folders a deep trail leaves out; open one of the others to go on. */
function OmittedSteps({ count }: { count: number }) {
  return (
    <Menu.Item disabled className={`${ROW_MENU_ITEM} text-tertiary`}>
      {count_noun(count, "more folder")}
    </Menu.Item>
  );
}

function PathBar({
  answer,
  rootBytes,
  stats,
  home,
  onOpen,
  onUp,
}: {
  answer: SpaceChildren;
  rootBytes: number;
  stats: ScanStats;
  home: string | undefined;
  onOpen: (nodeId: number) => void;
  onUp: () => void;
}) {
  const trail = answer.trail;
  const at_root = trail.length < 2;
  const step_view = (step: TrailStep, current: boolean) =>
    current ? (
      <span aria-current="page" className="truncate px-1 font-medium">
        {step.name}
      </span>
    ) : (
      <button
        type="button"
        onClick={() => onOpen(step.id)}
        className="truncate rounded px-1 text-secondary outline-none hover:bg-row-hover hover:text-text focus-visible:ring-2 focus-visible:ring-accent-500/60"
      >
        {step.name}
      </button>
    );
  const items = collapse_trail(trail, answer.trailGap);
  let share_line = format_bytes(answer.node.bytes);
  if (!at_root && rootBytes > 0) share_line += ` · ${share_text(answer.node.bytes / rootBytes)} of ${trail[0].name}`;
  return (
    <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line px-3">
      <Tooltip content="Up one folder">
        <Button size="icon" look="ghost" aria-label="Up one folder" disabled={at_root} onClick={onUp}>
          <ArrowUp aria-hidden className="h-4 w-4" />
        </Button>
      </Tooltip>
      <nav aria-label="Folder path" className="flex min-w-0 flex-1 items-center gap-0.5 overflow-hidden">
        {items.map((item, index) => (
          // The root keeps its name whole (up to a share of the bar) however long the folders
          // after it are: it is the way back to the top. The menu of the folders in between
          // keeps its size too.
          <span
            key={item.kind === "step" ? item.step.id : "between"}
            className={`flex items-center gap-0.5 ${
              item.kind !== "step" ? "shrink-0" : index === 0 && items.length > 1 ? "max-w-[40%] shrink-0" : "min-w-0"
            }`}
          >
            {index > 0 && <ChevronRight aria-hidden className="h-3.5 w-3.5 shrink-0 text-tertiary" />}
            {item.kind === "step" ? (
              step_view(item.step, index === items.length - 1)
            ) : (
              <Menu.Root>
                <Menu.Trigger
                  aria-label="Folders in between"
                  className="flex h-6 w-6 items-center justify-center rounded text-secondary outline-none hover:bg-row-hover focus-visible:ring-2 focus-visible:ring-accent-500/60"
                >
                  <Ellipsis className="h-4 w-4" />
                </Menu.Trigger>
                <Menu.Portal>
                  <Menu.Positioner side="bottom" align="start" sideOffset={4} className="z-40">
                    <Menu.Popup className="min-w-44 rounded-group border border-line bg-content p-1 text-[13px] shadow-xl outline-none">
                      {item.steps.map((step, at) => (
                        <Fragment key={step.id}>
                          {item.omitted && item.omitted.before === at && <OmittedSteps count={item.omitted.count} />}
                          <Menu.Item className={ROW_MENU_ITEM} onClick={() => onOpen(step.id)}>
                            {step.name}
                          </Menu.Item>
                        </Fragment>
                      ))}
                      {item.omitted && item.omitted.before >= item.steps.length && <OmittedSteps count={item.omitted.count} />}
                    </Menu.Popup>
                  </Menu.Positioner>
                </Menu.Portal>
              </Menu.Root>
            )}
          </span>
        ))}
      </nav>
      {stats.inaccessible > 0 && (
        <Tooltip
          content={
            <div className="max-w-[320px] whitespace-pre-line">
              {[
                unread_headline(stats, WORDS.private_folders),
                ...stats.inaccessiblePaths.slice(0, 3).map((path) => {
                  const reason = unread_reason(stats, path);
                  return reason ? `${tilde_path(path, home)}: ${reason}` : tilde_path(path, home);
                }),
              ].join("\n")}
            </div>
          }
        >
          <span tabIndex={0} className="outline-none">
            <Badge tone="caution">
              <Lock aria-hidden className="mr-1 h-3 w-3" />
              {count_noun(stats.inaccessible, WORDS.private_folder_noun)}
            </Badge>
          </span>
        </Tooltip>
      )}
      <span className="shrink-0 text-[12px] text-secondary tabular-nums">{share_line}</span>
    </div>
  );
}

function ContentsList({
  answer,
  selection,
  onSelection,
  exitingIds,
  sort,
  onSort,
  onOpen,
  stats,
}: {
  answer: SpaceChildren;
  selection: ReadonlySet<string>;
  onSelection: (next: ReadonlySet<string>) => void;
  exitingIds: ReadonlySet<string>;
  sort: Sort;
  onSort: (sort: Sort) => void;
  onOpen: (nodeId: number) => void;
  stats: ScanStats;
}) {
  const render = useCallback(
    (node: SpaceNode) => {
      let subtitle: string;
      if (node.kind === "directory") subtitle = `${share_text(node.share)} · ${file_count_text(node.files)}`;
      else if (node.kind === "smaller-files") subtitle = `${share_text(node.share)} · each under 1 MB`;
      else if (node.kind === "inaccessible") subtitle = unread_reason(stats, node.path) ?? WORDS.private_folder;
      else subtitle = share_text(node.share);
      return {
        icon: <NodeIcon node={node} />,
        title: node_title(node, 1),
        subtitle,
        badges: is_openable(node) ? (
          <button
            type="button"
            aria-label={`Open ${node.name}`}
            onClick={(event) => {
              event.stopPropagation();
              onOpen(node.id);
            }}
            className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-tertiary outline-none hover:bg-ink-500/15 hover:text-text focus-visible:ring-2 focus-visible:ring-accent-500/60"
          >
            <ChevronRight className="h-3.5 w-3.5" />
          </button>
        ) : undefined,
      };
    },
    [onOpen, stats],
  );
  return (
    <div className="relative flex h-full min-h-0 flex-col" data-contents-list>
      <div className="min-h-0 flex-1">
        <SharedList
          // Each folder's list starts at its top.
          key={answer.node.id}
          label={`Contents of ${answer.node.name}`}
          compact
          items={answer.children}
          getId={get_id}
          getBytes={get_bytes}
          getName={get_name}
          renderPrimary={render}
          selected={selection}
          onSelectedChange={onSelection}
          sort={sort}
          onSortChange={onSort}
          exitingIds={exitingIds}
          isSelectable={is_removable}
          rowMenu={(node) => (
            <>
              {is_openable(node) && (
                <>
                  <Menu.Item className={ROW_MENU_ITEM} onClick={() => onOpen(node.id)}>
                    <FolderSearch aria-hidden />
                    Open in Map
                  </Menu.Item>
                  <Menu.Separator className="my-1 h-px bg-line" />
                </>
              )}
              <RowMenu path={node.path} canOpen={node.kind !== "smaller-files"} />
            </>
          )}
        />
      </div>
      {answer.remainder.count > 0 && (
        <div className="shrink-0 border-t border-line px-5 py-2 text-[12px] text-secondary">
          {`And ${count_noun(answer.remainder.count, "smaller item")} · ${format_bytes(answer.remainder.bytes)}`}
        </div>
      )}
    </div>
  );
}

function LargestFiles({
  query,
  home,
  selection,
  onSelection,
  exitingIds,
  sort,
  onSort,
}: {
  query: { data?: SpaceNode[]; error: unknown; refetch: () => unknown };
  home: string | undefined;
  selection: ReadonlySet<string>;
  onSelection: (next: ReadonlySet<string>) => void;
  exitingIds: ReadonlySet<string>;
  sort: Sort;
  onSort: (sort: Sort) => void;
}) {
  const render = useCallback(
    (node: SpaceNode) => ({
      icon: <NodeIcon node={node} />,
      title: node.name,
      subtitle: tilde_path(parent_folder(node.path), home),
    }),
    [home],
  );
  if (query.error && !query.data) return <ScanErrorPanel error={query.error} onRetry={() => void query.refetch()} />;
  if (!query.data) return <SkeletonRows rows={10} />;
  if (query.data.length === 0) {
    return <EmptyState icon={<LayoutGrid />} title="No file here is 1 MB or larger" text="Everything in this map is made of small files." />;
  }
  return (
    <SharedList
      label="Largest files"
      items={query.data}
      getId={get_id}
      getBytes={get_bytes}
      getName={get_name}
      renderPrimary={render}
      columns={LARGEST_COLUMNS}
      selected={selection}
      onSelectedChange={onSelection}
      sort={sort}
      onSortChange={onSort}
      exitingIds={exitingIds}
      isSelectable={is_removable}
      rowMenu={(node) => <RowMenu path={node.path} />}
    />
  );
}
