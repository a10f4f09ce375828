import { WORDS } from "@platform-words";
import { Menu } from "@base-ui/react/menu";
import { useQueryClient } from "@tanstack/react-query";
import {
  AppWindow,
  Box,
  Boxes,
  Cookie,
  FileCode,
  Folder,
  Ghost,
  Globe,
  Layers,
  Play,
  ScrollText,
  Settings2,
  SlidersHorizontal,
  Wrench,
} from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { format_age, tilde_path } from "../../lib/format";
import { leftover_kind_label, type LeftoverKind } from "../../lib/leftover_kinds";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, FilterField, IconTile, SegmentedChoice, Tooltip } from "../../frame/controls";
import { RescanButton, SelectSetButton } from "../../frame/header_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu } from "../../frame/RowMenu";
import type { ListColumn, Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { leftovers_queries } from "./queries";
import {
  confidence_label,
  empty_text,
  filter_rows,
  header_subtitle,
  keep_selection,
  leftover_rows,
  likely_paths,
  remove_from_leftovers_answer,
  removal_request,
  row_name,
  selection_bytes,
  type ConfidenceFilter,
  type LeftoverRow,
} from "./rules";
import type { LeftoversScan } from "./schemas";

const KIND_ICONS: Record<LeftoverKind, ReactNode> = {
  "support-files": <Folder />,
  caches: <Layers />,
  preferences: <SlidersHorizontal />,
  container: <Box />,
  "group-container": <Boxes />,
  "saved-state": <AppWindow />,
  logs: <ScrollText />,
  "web-data": <Globe />,
  cookies: <Cookie />,
  "launch-agent": <Play />,
  "launch-daemon": <Settings2 />,
  "helper-tool": <Wrench />,
  "app-scripts": <FileCode />,
};

const get_id = (row: LeftoverRow) => row.path;
const get_bytes = (row: LeftoverRow) => row.bytes;

const COLUMNS: ListColumn<LeftoverRow>[] = [
  {
    id: "changed",
    label: "Last changed",
    width: 112,
    align: "left",
    render: (row) => format_age(row.modifiedAt),
    sortValue: (row) => (row.modifiedAt ? Date.parse(row.modifiedAt) / 1000 : 0),
  },
];

function LeftoverMenu({ row }: { row: LeftoverRow }) {
  return (
    <>
      <p className="selectable max-w-72 px-2 py-1.5 text-[12px] text-secondary">{row.reason}</p>
      <Menu.Separator className="my-1 h-px bg-line" />
      <RowMenu path={row.path} canOpen={false} />
    </>
  );
}

/** Files that apps left in the Libraries after they were removed. */
export function LeftoversView() {
  const options = leftovers_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [confidence, set_confidence] = useState<ConfidenceFilter>("all");
  const [filter, set_filter] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "name", direction: "asc" });
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const { exitingIds, exit_rows } = use_row_exit();

  const rows = useMemo(() => leftover_rows(scan.data), [scan.data]);
  const shown = useMemo(() => filter_rows(rows, confidence, filter), [rows, confidence, filter]);
  const likely = useMemo(() => likely_paths(rows), [rows]);

  const render_primary = useCallback(
    (row: LeftoverRow) => ({
      icon: <IconTile icon={KIND_ICONS[row.kind]} tone={row.removal === "delete" ? "grey" : "blue"} />,
      title: row.appName,
      badges: (
        <Tooltip content={row.reason}>
          <span>
            <Badge tone={row.confidence === "high" ? "blue" : "caution"}>{confidence_label(row)}</Badge>
          </span>
        </Tooltip>
      ),
      subtitle: `${leftover_kind_label(row.kind)} · ${tilde_path(row.path, home)}`,
    }),
    [home],
  );

  function review(): void {
    const request = removal_request(rows, selected, home);
    open_removal_dialog({
      ...request,
      itemNoun: "leftover",
      onComplete: ({ removedIds }) =>
        exit_rows(removedIds, () => {
          const data = client.getQueryData<LeftoversScan>(options.queryKey);
          if (!data) return;
          const next = remove_from_leftovers_answer(data, removedIds);
          client.setQueryData<LeftoversScan>(options.queryKey, next);
          set_selected((current) => keep_selection(current, leftover_rows(next), removedIds));
        }),
    });
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!scan.data) {
    body = (
      <ScanProgressPanel label="Looking for files of removed apps" progress={scan.progress} home={home} onCancel={scan.cancel} />
    );
  } else if (rows.length === 0) {
    body = <EmptyState icon={<Ghost />} title="No leftovers found" text={empty_text(scan.data)} />;
  } else if (shown.length === 0) {
    body = <EmptyState icon={<Ghost />} title="Nothing matches" text="Try another filter or search." />;
  } else {
    body = (
      <div className="relative h-full">
        <SharedList
          label="Leftovers"
          items={shown}
          getId={get_id}
          getBytes={get_bytes}
          getName={row_name}
          renderPrimary={render_primary}
          columns={COLUMNS}
          selected={selected}
          onSelectedChange={set_selected}
          sort={sort}
          onSortChange={set_sort}
          exitingIds={exitingIds}
          rowMenu={(row) => <LeftoverMenu row={row} />}
        />
        <SelectionBar
          count={selected.size}
          bytes={selection_bytes(rows, selected)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );
  }

  return (
    <ViewLayout
      title="Leftovers"
      subtitle={header_subtitle(scan.data, rows)}
      actions={
        <>
          {likely.size > 0 && (
            <SelectSetButton
              label="Select likely leftovers"
              tooltip={WORDS.likely_leftovers}
              onSelect={() => set_selected(new Set(likely))}
              busy={scan.isFetching}
              look="secondary"
              size="sm"
              sparkles
            />
          )}
          <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
        </>
      }
      toolbar={
        scan.data && rows.length > 0 ? (
          <>
            <SegmentedChoice
              label="Confidence"
              value={confidence}
              options={[
                { value: "all", label: "All", count: rows.length },
                { value: "likely", label: "Likely", count: likely.size },
              ]}
              onChange={set_confidence}
            />
            <FilterField value={filter} onChange={set_filter} placeholder="Filter leftovers" />
          </>
        ) : undefined
      }
    >
      {body}
    </ViewLayout>
  );
}
