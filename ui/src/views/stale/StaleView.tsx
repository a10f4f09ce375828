import { useQueryClient } from "@tanstack/react-query";
import { Folder, FolderClock, Package, SearchX } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { format_date, format_days_ago, tilde_path } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { update_settings, use_settings } from "../../lib/settings";
import { FilterField, IconTile, SegmentedChoice } from "../../frame/controls";
import { RescanButton } from "../../frame/header_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu } from "../../frame/RowMenu";
import type { ListColumn, Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { stale_queries } from "./queries";
import {
  filter_folders,
  header_subtitle,
  month_option,
  MONTH_OPTIONS,
  parent_path,
  removal_candidates,
  removal_title,
  rewrite_after_removal,
  selection_bytes,
  shown_group,
  trim_selection,
} from "./rules";
import type { StaleFolder, StaleScanResult } from "./schemas";

const get_id = (folder: StaleFolder) => folder.path;
const get_bytes = (folder: StaleFolder) => folder.bytes;
const get_name = (folder: StaleFolder) => folder.name;

const COLUMNS: ListColumn<StaleFolder>[] = [
  {
    id: "touched",
    label: "Last touched",
    width: 104,
    align: "left",
    render: (folder) => format_date(folder.lastTouched),
    sortValue: (folder) => -folder.idleDays,
  },
  {
    id: "unused",
    label: "Unused",
    width: 112,
    align: "left",
    render: (folder) => format_days_ago(folder.idleDays),
    sortValue: (folder) => folder.idleDays,
  },
];

/** Folders of the home folder that nobody touched for the chosen months. */
export function StaleView() {
  const options = stale_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const { staleMonths } = use_settings();
  const option = month_option(staleMonths);
  const [filter, set_filter] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [chosen, set_chosen] = useState<ReadonlySet<string>>(() => new Set());
  const { exitingIds, exit_rows } = use_row_exit();

  const group = useMemo(() => shown_group(scan.data, option.months), [scan.data, option.months]);
  // The selection never holds a folder the shown group lacks (after a month change or removal).
  const selected = useMemo(() => trim_selection(chosen, group), [chosen, group]);
  const shown = useMemo(() => filter_folders(group.folders, filter), [group, filter]);

  const render_primary = useCallback(
    (folder: StaleFolder) => ({
      icon: <IconTile icon={folder.isBundle ? <Package /> : <Folder />} tone="blue" />,
      title: folder.name,
      subtitle: tilde_path(parent_path(folder.path), home),
    }),
    [home],
  );

  function review(): void {
    const candidates = removal_candidates(group, selected, home);
    open_removal_dialog({
      title: removal_title(candidates.length),
      scope: "user-chosen",
      itemNoun: "unused folder",
      candidates,
      onComplete: ({ removedIds }) =>
        exit_rows(removedIds, () => {
          const data = client.getQueryData<StaleScanResult>(options.queryKey);
          if (data) client.setQueryData<StaleScanResult>(options.queryKey, rewrite_after_removal(data, removedIds));
          set_chosen((current) => new Set([...current].filter((path) => !removedIds.includes(path))));
        }),
    });
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!scan.data) {
    body = (
      <ScanProgressPanel label="Looking for folders nobody touched" progress={scan.progress} home={home} onCancel={scan.cancel} />
    );
  } else if (group.folders.length === 0) {
    body = (
      <EmptyState
        icon={<FolderClock />}
        title={`No folder has gone untouched for ${option.span}`}
        text="Vantorel lists folders of 100 MB or more with nothing changed inside. It skips your Library, cloud folders, apps and Photos libraries, and leaves node_modules and build folders to Projects."
      />
    );
  } else if (shown.length === 0) {
    body = <EmptyState icon={<SearchX />} title="Nothing matches this filter" text="Try another name or part of a path." />;
  } else {
    body = (
      <div className="relative h-full">
        <SharedList
          label="Unused folders"
          items={shown}
          getId={get_id}
          getBytes={get_bytes}
          getName={get_name}
          renderPrimary={render_primary}
          columns={COLUMNS}
          selected={selected}
          onSelectedChange={set_chosen}
          sort={sort}
          onSortChange={set_sort}
          exitingIds={exitingIds}
          rowMenu={(folder) => <RowMenu path={folder.path} />}
        />
        <SelectionBar
          count={selected.size}
          bytes={selection_bytes(group, selected)}
          onReview={review}
          onClear={() => set_chosen(new Set())}
        />
      </div>
    );
  }

  const counts = scan.data;
  return (
    <ViewLayout
      title="Unused Folders"
      subtitle={scan.data ? header_subtitle(group, option.months) : "Folders nobody has touched in months"}
      actions={
        <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
      }
      toolbar={
        <>
          <SegmentedChoice
            label="Untouched for"
            value={option.value}
            options={MONTH_OPTIONS.map((month) => ({
              value: month.value,
              label: month.label,
              count: counts ? shown_group(counts, month.months).folders.length : undefined,
            }))}
            onChange={(value) => update_settings({ staleMonths: month_option(Number(value)).months })}
          />
          <FilterField value={filter} onChange={set_filter} placeholder="Filter folders" />
        </>
      }
    >
      {body}
    </ViewLayout>
  );
}
