import { useQueryClient } from "@tanstack/react-query";
import { AppWindow, Boxes, Bug, HardDrive, Laptop, ScrollText } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { format_age, tilde_path } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, FilterField, IconTile, InfoNotice, SegmentedChoice } from "../../frame/controls";
import { RescanButton, SelectSetButton } from "../../frame/header_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu } from "../../frame/RowMenu";
import type { ListColumn, Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { caches_queries } from "./queries";
import {
  apply_caches_removal,
  EMPTY_TEXTS,
  GROUP_LABELS,
  group_options,
  header_subtitle,
  keep_remaining,
  NO_MATCH_TEXT,
  privacy_text,
  review_request,
  selected_items,
  selection_bytes,
  shown_items,
  suggested_ids,
} from "./rules";
import type { CacheGroup, CacheItem, CachesScan } from "./schemas";

const GROUP_ICONS: Record<CacheGroup, ReactNode> = {
  "app-caches": <AppWindow />,
  "macos-caches": <Laptop />,
  "sandbox-caches": <Boxes />,
  logs: <ScrollText />,
  "crash-reports": <Bug />,
  "system-caches": <HardDrive />,
};

const get_id = (item: CacheItem) => item.path;
const get_bytes = (item: CacheItem) => item.bytes;
const get_name = (item: CacheItem) => item.name;

const COLUMNS: ListColumn<CacheItem>[] = [
  {
    id: "modified",
    label: "Modified",
    width: 112,
    align: "left",
    render: (item) => format_age(item.modifiedAt),
    sortValue: (item) => (item.modifiedAt ? Date.parse(item.modifiedAt) || 0 : 0),
  },
];

/** Caches, logs and crash reports by group, each with the application that owns it. */
export function CachesView() {
  const options = caches_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [group, set_group] = useState<CacheGroup>("app-caches");
  const [filter, set_filter] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const { exitingIds, exit_rows } = use_row_exit();

  const result = scan.data;
  const shown = useMemo(() => (result ? shown_items(result, group, filter) : []), [result, group, filter]);
  const suggested = useMemo(() => (result ? suggested_ids(result) : new Set<string>()), [result]);

  const render_primary = useCallback(
    (item: CacheItem) => ({
      icon: <IconTile icon={GROUP_ICONS[item.group]} tone={item.group === "macos-caches" ? "grey" : "blue"} />,
      title: item.name,
      badges:
        item.isOwnerRunning || item.needsAdmin ? (
          <>
            {item.isOwnerRunning && <Badge tone="caution">Running</Badge>}
            {item.needsAdmin && <Badge>Needs password</Badge>}
          </>
        ) : undefined,
      subtitle: tilde_path(item.path, home),
    }),
    [home],
  );

  function review(): void {
    if (!result) return;
    const request = review_request(result, selected, home);
    open_removal_dialog({
      title: request.title,
      scope: "automated",
      itemCount: request.itemCount,
      itemNoun: "cache",
      candidates: request.candidates,
      ...(request.warning === null ? {} : { warning: request.warning }),
      onComplete: ({ removedIds }) => {
        const data = client.getQueryData<CachesScan>(options.queryKey);
        if (!data) return;
        const after = apply_caches_removal(data, removedIds);
        exit_rows(after.goneIds, () => {
          client.setQueryData<CachesScan>(options.queryKey, after.result);
          set_selected((current) => keep_remaining(current, after.result));
        });
      },
    });
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!result) {
    body = <ScanProgressPanel label="Measuring caches and logs" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else {
    const notice = privacy_text(result, group);
    body = (
      <div className="relative flex h-full flex-col">
        {notice !== null && (
          <div className="px-5 pt-3">
            <InfoNotice text={notice} />
          </div>
        )}
        <div className="min-h-0 flex-1">
          {shown.length === 0 ? (
            <EmptyState
              icon={GROUP_ICONS[group]}
              title="Nothing to clear here"
              text={filter.trim() === "" ? EMPTY_TEXTS[group] : NO_MATCH_TEXT}
            />
          ) : (
            <SharedList
              label={GROUP_LABELS[group]}
              items={shown}
              getId={get_id}
              getBytes={get_bytes}
              getName={get_name}
              renderPrimary={render_primary}
              columns={COLUMNS}
              selected={selected}
              onSelectedChange={set_selected}
              sort={sort}
              onSortChange={set_sort}
              exitingIds={exitingIds}
              rowMenu={(item) => <RowMenu path={item.path} />}
            />
          )}
        </div>
        <SelectionBar
          count={selected_items(result, selected).length}
          bytes={selection_bytes(result, selected)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );
  }

  return (
    <ViewLayout
      title="System Caches"
      subtitle={header_subtitle(result)}
      actions={
        <>
          {suggested.size > 0 && (
            <SelectSetButton
              label="Select suggested"
              tooltip="Caches of your apps, logs and your own crash reports"
              onSelect={() => set_selected(new Set(suggested))}
              busy={scan.isFetching}
            />
          )}
          <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
        </>
      }
      toolbar={
        result ? (
          <>
            <SegmentedChoice label="Group" value={group} options={group_options(result, group)} onChange={set_group} />
            <FilterField value={filter} onChange={set_filter} placeholder="Filter caches" />
          </>
        ) : undefined
      }
    >
      {body}
    </ViewLayout>
  );
}
