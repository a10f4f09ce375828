import { useQuery, useQueryClient } from "@tanstack/react-query";
import { File, FileArchive, FileVideo, FolderCog, RotateCcw, ScrollText } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { base_name, format_bytes, format_date, tilde_path } from "../../lib/format";
import { system_queries, use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, IconTile, type TileTone } from "../../frame/controls";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu } from "../../frame/RowMenu";
import { keep_present, selected_bytes, type ListColumn, type Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { TrashCard } from "../../frame/TrashCard";
import { sample_list_queries } from "./queries";
import type { SampleFile, SampleFiles } from "./schemas";

const ICONS: Record<string, [typeof File, TileTone]> = {
  Cache: [FolderCog, "blue"],
  Log: [ScrollText, "grey"],
  Download: [FileArchive, "orange"],
  Video: [FileVideo, "success"],
  "Build output": [FolderCog, "caution"],
};

const get_id = (file: SampleFile) => file.path;
const get_bytes = (file: SampleFile) => file.bytes;
const get_name = (file: SampleFile) => file.name;

const COLUMNS: ListColumn<SampleFile>[] = [
  {
    id: "modified",
    label: "Modified",
    width: 96,
    align: "left",
    render: (file) => format_date(file.modifiedAt),
    sortValue: (file) => (file.modifiedAt ? Date.parse(file.modifiedAt) : 0),
  },
];

/** A list of sample files hosted by the frame until the application's own views arrive. */
export function SampleListView() {
  const options = sample_list_queries.files();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const disk = useQuery(system_queries.disk()).data;
  const [selected, set_selected] = useState<Set<string>>(() => new Set());
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const { exitingIds, exit_rows } = use_row_exit();
  const files = useMemo(() => scan.data?.files ?? [], [scan.data]);

  const render_primary = useCallback(
    (file: SampleFile) => {
      const [Icon, tone] = ICONS[file.kind] ?? [File, "grey" as const];
      return {
        icon: <IconTile icon={<Icon />} tone={tone} />,
        title: file.name,
        badges: file.removal === "delete" ? <Badge tone="blue">Rebuilds</Badge> : undefined,
        subtitle: tilde_path(file.path.slice(0, -base_name(file.path).length - 1), home),
      };
    },
    [home],
  );

  function review(): void {
    const chosen = files.filter((file) => selected.has(file.path));
    open_removal_dialog({
      title: "Remove sample files",
      scope: "user-chosen",
      itemNoun: "file",
      candidates: chosen.map((file) => ({
        id: file.path,
        path: file.path,
        name: file.name,
        bytes: file.bytes,
        method: file.removal,
      })),
      onComplete: ({ removedIds }) =>
        exit_rows(removedIds, () => {
          const gone = new Set(removedIds);
          const data = client.getQueryData<SampleFiles>(options.queryKey);
          if (!data) return;
          const kept = data.files.filter((file) => !gone.has(file.path));
          client.setQueryData<SampleFiles>(options.queryKey, {
            files: kept,
            totalBytes: kept.reduce((sum, file) => sum + file.bytes, 0),
          });
          set_selected((current) => keep_present(current, kept.map(get_id)));
        }),
    });
  }

  let body;
  if (scan.error) body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  else if (!scan.data) body = <ScanProgressPanel label="Looking for files" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  else if (files.length === 0) body = <EmptyState icon={<File />} title="Nothing found" />;
  else
    body = (
      <div className="relative h-full">
        <SharedList
          label="Sample files"
          items={files}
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
          rowMenu={(file) => <RowMenu path={file.path} />}
        />
        <SelectionBar
          count={selected.size}
          bytes={selected_bytes(files, selected, get_id, get_bytes)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );

  return (
    <ViewLayout
      title="Sample files"
      subtitle={disk ? `${disk.volumeName} · ${format_bytes(disk.freeBytes)} free` : undefined}
      actions={
        <Button onClick={scan.rescan} disabled={scan.isFetching}>
          <RotateCcw aria-hidden className="h-3.5 w-3.5" />
          Rescan
        </Button>
      }
    >
      <div className="flex h-full flex-col">
        <div className="shrink-0 px-5 pt-3 pb-3">
          <TrashCard />
        </div>
        <div className="relative min-h-0 flex-1 border-t border-line">{body}</div>
      </div>
    </ViewLayout>
  );
}
