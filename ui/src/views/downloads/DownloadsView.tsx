import { useQueryClient } from "@tanstack/react-query";
import { AppWindow, Archive, File, FileText, Folder, FolderLock, Image, Inbox, Music, Package, SearchX, Video } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { format_days_ago, tilde_path } from "../../lib/format";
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
import { downloads_queries } from "./queries";
import {
  AGE_FILTERS,
  all_rows,
  apply_downloads_removal,
  can_open,
  header_subtitle,
  is_system_installer,
  keep_remaining,
  KIND_LABELS,
  kind_options,
  review_request,
  selected_rows,
  shown_rows,
  suggested_ids,
  type AgeFilter,
  type KindGroup,
  unread_text,
} from "./rules";
import type { DownloadItem, DownloadKind, DownloadsScan } from "./schemas";

const KIND_ICONS: Record<DownloadKind, ReactNode> = {
  installer: <Package />,
  archive: <Archive />,
  video: <Video />,
  audio: <Music />,
  image: <Image />,
  document: <FileText />,
  folder: <Folder />,
  other: <File />,
};

const get_id = (row: DownloadItem) => row.path;
const get_bytes = (row: DownloadItem) => row.bytes;
const get_name = (row: DownloadItem) => row.name;

const COLUMNS: ListColumn<DownloadItem>[] = [
  { id: "kind", label: "Kind", width: 96, align: "left", render: (row) => KIND_LABELS[row.kind] },
  {
    id: "added",
    label: "Added",
    width: 112,
    align: "left",
    render: (row) => format_days_ago(row.ageDays),
    sortValue: (row) => row.ageDays,
  },
];

/** The Downloads folder by kind and age, with the system installers. */
export function DownloadsView() {
  const options = downloads_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [group, set_group] = useState<KindGroup>("all");
  const [age, set_age] = useState<AgeFilter>("any");
  const [filter, set_filter] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const { exitingIds, exit_rows } = use_row_exit();

  const result = scan.data;
  const shown = useMemo(() => (result ? shown_rows(result, group, age, filter) : []), [result, group, age, filter]);
  const suggested = useMemo(() => (result ? suggested_ids(result) : new Set<string>()), [result]);
  const chosen = result ? selected_rows(result, selected) : [];
  const unread = result ? unread_text(result) : null;

  const render_primary = useCallback(
    (row: DownloadItem) => ({
      icon: (
        <IconTile
          icon={row.kind === "installer" && row.isDirectory ? <AppWindow /> : KIND_ICONS[row.kind]}
          tone={row.kind === "installer" ? "orange" : "blue"}
        />
      ),
      title: row.name,
      badges: is_system_installer(row) ? <Badge tone="caution">macOS installer</Badge> : undefined,
      subtitle: tilde_path(row.path, home),
    }),
    [home],
  );

  function review(): void {
    if (!result) return;
    const request = review_request(result, selected);
    open_removal_dialog({
      title: request.title,
      scope: "user-chosen",
      candidates: request.candidates,
      onComplete: ({ removedIds }) =>
        exit_rows(removedIds, () => {
          const data = client.getQueryData<DownloadsScan>(options.queryKey);
          if (!data) return;
          const after = apply_downloads_removal(data, removedIds);
          client.setQueryData<DownloadsScan>(options.queryKey, after);
          set_selected((current) => keep_remaining(current, after));
        }),
    });
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!result) {
    body = <ScanProgressPanel label="Looking through Downloads" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (all_rows(result).length === 0) {
    // A folder that could not be listed is not an empty one.
    body =
      unread === null ? (
        <EmptyState icon={<Inbox />} title="Downloads is empty" text="Nothing is waiting in your Downloads folder." />
      ) : (
        <EmptyState icon={<FolderLock />} title="Downloads could not be read" text={`${unread}. Its files are not listed here.`} />
      );
  } else {
    body = (
      <div className="relative flex h-full flex-col">
        {unread !== null && (
          <div className="shrink-0 px-5 pt-3">
            <InfoNotice text={`Downloads could not be read in full. ${unread}.`} />
          </div>
        )}
        <div className="relative min-h-0 flex-1">
          {shown.length === 0 ? (
            <EmptyState icon={<SearchX />} title="Nothing matches these filters" text="Try another kind or age." />
          ) : (
            <SharedList
              label="Downloads"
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
              rowMenu={(row) => <RowMenu path={row.path} canOpen={can_open(row)} />}
            />
          )}
        </div>
        <SelectionBar
          count={chosen.length}
          bytes={chosen.reduce((sum, row) => sum + row.bytes, 0)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );
  }

  return (
    <ViewLayout
      title="Downloads"
      subtitle={header_subtitle(result, home)}
      actions={
        <>
          {suggested.size > 0 && (
            <SelectSetButton
              label="Select suggested"
              tooltip="Installers and archives older than a week"
              onSelect={() => set_selected(new Set(suggested))}
              busy={scan.isFetching}
            />
          )}
          <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
        </>
      }
      toolbar={
        // Filters over a folder that could not be listed would all read 0.
        result && !(unread !== null && all_rows(result).length === 0) ? (
          <>
            <SegmentedChoice label="Kind" value={group} options={kind_options(result)} onChange={set_group} />
            <SegmentedChoice
              label="Age"
              value={age}
              options={AGE_FILTERS.map(({ value, label }) => ({ value, label }))}
              onChange={set_age}
            />
            <FilterField value={filter} onChange={set_filter} placeholder="Filter downloads" />
          </>
        ) : undefined
      }
    >
      {body}
    </ViewLayout>
  );
}
