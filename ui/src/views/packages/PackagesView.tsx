import { WORDS } from "@platform-words";
import { Menu } from "@base-ui/react/menu";
import { useQueryClient } from "@tanstack/react-query";
import { Ellipsis, PackageSearch, RotateCcw, SearchX, Terminal } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { format_bytes } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, FilterField, IconTile, SegmentedChoice, Tooltip } from "../../frame/controls";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog, publish_removal } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { ROW_MENU_ITEM, RowMenu, RowMenuPopup } from "../../frame/RowMenu";
import type { Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList, type ListGroup } from "../../frame/SharedList";
import { manager_icon } from "./icons";
import { ManagerListDialog, PackageDetailsDialog, ScanDetailsDialog } from "./InfoDialogs";
import { ManagerRemovalDialog, type ManagerRemovalDeps } from "./ManagerRemovalDialog";
import {
  forget_entries,
  forget_paths,
  open_external,
  PACKAGES_KEY,
  packages_queries,
  refresh_system,
  remove_manager,
  request_plan,
  uninstall_package,
} from "./queries";
import {
  all_listed,
  closing_line,
  entry_detail,
  entry_label,
  group_managers,
  header_count_noun,
  header_subtitle,
  inventory_is_empty,
  is_selectable,
  KIND_CHOICES,
  kind_counts,
  manager_detail,
  normal_search,
  review_action,
  review_selection,
  trash_request,
  unique_bytes,
  type KindFilter,
  type ListedPackage,
} from "./rules";
import type { ManagerEntry, PackageEntry, UninstallResult } from "./schemas";
import { UninstallDialog } from "./UninstallDialog";

type OpenDialog =
  | { kind: "uninstall"; items: ListedPackage[]; trash: ListedPackage[] }
  | { kind: "managers" }
  | { kind: "details"; manager: ManagerEntry }
  | { kind: "package"; entry: PackageEntry }
  | { kind: "removal"; manager: ManagerEntry };

const get_id = (item: ListedPackage) => item.key;
const get_bytes = (item: ListedPackage) => item.entry.bytes;
const get_name = (item: ListedPackage) => entry_label(item.entry);
const can_select = (item: ListedPackage) => is_selectable(item.entry);

const REMOVAL_DEPS: ManagerRemovalDeps = { plan: request_plan, remove: remove_manager, open_guidance: open_external };

function copy_text(text: string, done: string): void {
  navigator.clipboard.writeText(text).then(
    () => toast(done),
    (error: unknown) => toast.error(error instanceof Error ? error.message : String(error)),
  );
}

function entry_badges(entry: PackageEntry): ReactNode {
  const badges: ReactNode[] = [];
  if (entry.installations.length > 1) badges.push(<Badge key="versions">{entry.installations.length} versions</Badge>);
  if (entry.active) badges.push(<Badge key="active" tone="success">Active</Badge>);
  if (entry.requestedBy === "dependency") badges.push(<Badge key="dependency">Dependency</Badge>);
  if (entry.requestedBy === "unknown") badges.push(<Badge key="stored">Stored copy</Badge>);
  if (entry.needsAdmin) badges.push(<Badge key="admin" tone="caution">Needs password</Badge>);
  return badges.length > 0 ? badges : undefined;
}

/** Global packages, toolchains, runtimes and stores of every package manager, by manager. */
export function PackagesView({ onOpenJunk }: { onOpenJunk: () => void }) {
  const options = useMemo(() => packages_queries.scan(), []);
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [kind, set_kind] = useState<KindFilter>("all");
  const [search_text, set_search] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [chosen, set_chosen] = useState<ReadonlySet<string>>(() => new Set());
  const [dialog, set_dialog] = useState<OpenDialog | null>(null);
  const { exitingIds, exit_rows } = use_row_exit();
  const search = normal_search(search_text);
  const inventory = scan.data;

  // The selection only ever holds entries that are listed and can be selected.
  const selected = useMemo(() => {
    if (!inventory) return new Set<string>();
    const keys = new Set(all_listed(inventory).filter((item) => can_select(item)).map((item) => item.key));
    return new Set([...chosen].filter((key) => keys.has(key)));
  }, [inventory, chosen]);
  const review = useMemo(() => (inventory ? review_selection(inventory, selected) : null), [inventory, selected]);
  const groups = useMemo(() => (inventory ? group_managers(inventory, kind, search, home) : []), [inventory, kind, search, home]);
  const closing = inventory ? closing_line(inventory, kind, search) : null;

  function deselect(keys: readonly string[]): void {
    set_chosen((current) => new Set([...current].filter((key) => !keys.includes(key))));
  }

  function send_to_trash(items: readonly ListedPackage[]): void {
    const { title, candidates } = trash_request(items, home);
    if (candidates.length === 0) return;
    open_removal_dialog({
      title,
      candidates,
      scope: "user-chosen",
      onComplete: ({ removedIds }) =>
        exit_rows(removedIds, () => {
          forget_entries(removedIds, client);
          deselect(removedIds);
        }),
    });
  }

  function start_review(): void {
    if (!review) return;
    const action = review_action(review);
    if (action === "uninstall") set_dialog({ kind: "uninstall", items: review.command, trash: review.trash });
    else if (action === "trash") send_to_trash(review.trash);
  }

  const on_uninstalled = useCallback(
    (item: ListedPackage, result: UninstallResult) => {
      const path = item.entry.path ?? item.entry.name;
      publish_removal({
        removed: [{ path, bytes: result.freedBytes, method: "delete" }],
        failed: [],
        freedBytes: result.freedBytes,
        trashedBytes: 0,
      });
      exit_rows([item.key], () => {
        forget_entries([item.key], client);
        deselect([item.key]);
      });
    },
    [client, exit_rows],
  );

  function scan_again(): void {
    set_chosen(new Set());
    void scan.rescan();
  }

  function manager_header(group: { manager: ManagerEntry; items: ListedPackage[]; bytes: number }): ReactNode {
    const { manager } = group;
    return (
      <>
        <IconTile icon={manager_icon(manager.id)} tone={manager.error ? "caution" : "grey"} />
        <div className="min-w-0 flex-1">
          <div className="flex items-baseline gap-2">
            <button
              type="button"
              className="rounded font-semibold outline-none hover:underline focus-visible:ring-2 focus-visible:ring-accent-500/60"
              onClick={() => set_dialog({ kind: "details", manager })}
            >
              {manager.name}
            </button>
            {manager.version !== null && <span className="text-[12px] text-tertiary">{manager.version}</span>}
          </div>
          <div className={`selectable truncate text-[12px] ${manager.error ? "text-caution" : "text-tertiary"}`}>
            {manager_detail(manager, home)}
          </div>
        </div>
        {group.items.length > 0 && (
          <div className="flex shrink-0 flex-col items-end">
            <span className="figure text-[13px] tabular-nums">{format_bytes(group.bytes)}</span>
            <span className="text-[12px] text-tertiary">{header_count_noun(manager.id, group.items.map((item) => item.entry))}</span>
          </div>
        )}
        <Menu.Root>
          <Menu.Trigger
            aria-label={`Actions for ${manager.name}`}
            className="flex h-6 w-6 items-center justify-center rounded-inner text-secondary outline-none hover:bg-ink-500/15 focus-visible:ring-2 focus-visible:ring-accent-500/60"
          >
            <Ellipsis className="h-4 w-4" />
          </Menu.Trigger>
          <RowMenuPopup>
            <Menu.Item className={ROW_MENU_ITEM} onClick={() => set_dialog({ kind: "details", manager })}>
              Scan details
            </Menu.Item>
            <Menu.Item className={ROW_MENU_ITEM} onClick={() => set_dialog({ kind: "removal", manager })}>
              Remove manager…
            </Menu.Item>
          </RowMenuPopup>
        </Menu.Root>
      </>
    );
  }

  const list_groups: ListGroup<ListedPackage>[] = groups.map((group) => {
    const { manager } = group;
    const info: { id: string; content: ReactNode }[] = [];
    if (manager.cleanup !== null && manager.cleanup.bytes > 0) {
      info.push({
        id: "cleanup",
        content: (
          <span className="flex w-full items-center gap-2">
            <span className="min-w-0 flex-1 truncate">
              brew cleanup could free {format_bytes(manager.cleanup.bytes)} of old versions and downloads. Junk takes care of it.
            </span>
            <Button size="sm" onClick={onOpenJunk}>
              Open Junk
            </Button>
          </span>
        ),
      });
    }
    if (manager.note !== null) info.push({ id: "note", content: <span className="truncate">{manager.note}</span> });
    return {
      id: manager.id,
      selectLabel: `Select everything removable from ${manager.name}`,
      header: manager_header(group),
      info,
      items: group.items,
    };
  });

  const render_primary = useCallback(
    (item: ListedPackage) => ({
      icon: null,
      title: (
        <>
          {item.entry.name}
          {item.entry.version !== null && <span className="ml-1.5 font-normal text-tertiary">{item.entry.version}</span>}
        </>
      ),
      badges: entry_badges(item.entry),
      subtitle: entry_detail(item.entry, home),
    }),
    [home],
  );

  const row_menu = useCallback(
    (item: ListedPackage) => (
      <>
        <Menu.Item className={ROW_MENU_ITEM} onClick={() => set_dialog({ kind: "package", entry: item.entry })}>
          <PackageSearch aria-hidden />
          Package Details
        </Menu.Item>
        {item.entry.path !== null && <RowMenu path={item.entry.path} canOpen={false} />}
        {item.entry.command !== null && (
          <Menu.Item className={ROW_MENU_ITEM} onClick={() => copy_text(item.entry.command!, "Command copied")}>
            <Terminal aria-hidden />
            Copy Uninstall Command
          </Menu.Item>
        )}
      </>
    ),
    [],
  );

  let body;
  if (!inventory && scan.isFetching) {
    body = <ScanProgressPanel label="Checking package managers" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan_again} />;
  } else if (inventory_is_empty(inventory)) {
    body = (
      <EmptyState
        icon={<PackageSearch />}
        title="No global packages found"
        text={WORDS.packages_looked_for}
      />
    );
  } else if (groups.length === 0) {
    body = <EmptyState icon={<SearchX />} title="Nothing matches these filters" text="Try another kind or search." />;
  } else {
    body = (
      <div className="relative h-full">
        <SharedList
          label="Packages"
          items={[]}
          groups={list_groups}
          closing={closing ?? undefined}
          getId={get_id}
          getBytes={get_bytes}
          getName={get_name}
          renderPrimary={render_primary}
          isSelectable={can_select}
          selected={selected}
          onSelectedChange={set_chosen}
          sort={sort}
          onSortChange={set_sort}
          exitingIds={exitingIds}
          rowMenu={row_menu}
        />
        <SelectionBar
          count={review?.selected.length ?? 0}
          bytes={unique_bytes(review?.selected.map((item) => item.entry) ?? [])}
          onReview={start_review}
          onClear={() => set_chosen(new Set())}
        />
      </div>
    );
  }

  const counts = inventory ? kind_counts(inventory) : null;
  return (
    <ViewLayout
      title="Packages"
      subtitle={header_subtitle(inventory)}
      actions={
        <>
          {inventory && inventory.managers.length > 0 && (
            <Button onClick={() => set_dialog({ kind: "managers" })}>Managers</Button>
          )}
          <Tooltip content="Scan again">
            <Button look="ghost" size="icon" aria-label="Scan again" disabled={scan.isFetching} onClick={scan_again}>
              <RotateCcw aria-hidden className="h-3.5 w-3.5" />
            </Button>
          </Tooltip>
        </>
      }
      toolbar={
        counts ? (
          <>
            <SegmentedChoice
              label="Kind"
              value={kind}
              options={KIND_CHOICES.map((choice) => ({ ...choice, count: counts[choice.value] }))}
              onChange={set_kind}
            />
            <FilterField value={search_text} onChange={set_search} placeholder="Name, version or path" />
          </>
        ) : undefined
      }
    >
      {body}
      {dialog?.kind === "uninstall" && (
        <UninstallDialog
          items={dialog.items}
          trashCount={dialog.trash.length}
          home={home}
          uninstall={uninstall_package}
          onRemoved={on_uninstalled}
          onFinished={() => refresh_system(client)}
          onReviewTrash={() => {
            const trash = dialog.trash;
            set_dialog(null);
            send_to_trash(trash);
          }}
          onClose={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "managers" && inventory && (
        <ManagerListDialog
          inventory={inventory}
          onRemove={(manager) => set_dialog({ kind: "removal", manager })}
          onClose={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "details" && (
        <ScanDetailsDialog
          manager={dialog.manager}
          home={home}
          onRemove={() => set_dialog({ kind: "removal", manager: dialog.manager })}
          onClose={() => set_dialog(null)}
        />
      )}
      {dialog?.kind === "package" && <PackageDetailsDialog entry={dialog.entry} home={home} onClose={() => set_dialog(null)} />}
      {dialog?.kind === "removal" && (
        <ManagerRemovalDialog
          manager={dialog.manager}
          home={home}
          deps={REMOVAL_DEPS}
          onResult={(result) => {
            publish_removal(result.report);
            forget_paths(
              result.report.removed.map((item) => item.path),
              client,
            );
            set_chosen(new Set());
            refresh_system(client);
            void client.invalidateQueries({ queryKey: PACKAGES_KEY }).catch(() => undefined);
          }}
          onClose={() => set_dialog(null)}
        />
      )}
    </ViewLayout>
  );
}

