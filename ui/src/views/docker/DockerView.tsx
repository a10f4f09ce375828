import { WORDS } from "@platform-words";
import { useQueryClient } from "@tanstack/react-query";
import { Container, RotateCcw } from "lucide-react";
import { useMemo, useState } from "react";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Button, FilterField, SegmentedChoice, Tooltip } from "../../frame/controls";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { SelectionBar } from "../../frame/SelectionBar";
import { DockerDeleteDialog } from "./DockerDeleteDialog";
import { DockerEngineSection } from "./DockerEngineSection";
import { docker_queries, refresh_after_docker_deletions, remove_docker_item } from "./queries";
import {
  deletion_bytes,
  KIND_FILTERS,
  selected_docker_deletions,
  type DockerDeletion,
  type KindFilter,
} from "./rules";

/** Every local engine's storage, and deletion of chosen items one at a time. */
export function DockerView() {
  const options = useMemo(() => docker_queries.scan(), []);
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [kind, set_kind] = useState<KindFilter>("all");
  const [search, set_search] = useState("");
  const [selection, set_selection] = useState<ReadonlySet<string>>(() => new Set());
  const [dialog, set_dialog] = useState<readonly DockerDeletion[] | null>(null);
  const entries = useMemo(
    () => (scan.data ? selected_docker_deletions(scan.data, selection) : []),
    [scan.data, selection],
  );

  function select(keys: string[], on: boolean): void {
    set_selection((current) => {
      const next = new Set(current);
      for (const key of keys) {
        if (on) next.add(key);
        else next.delete(key);
      }
      return next;
    });
  }

  function scan_again(): void {
    set_selection(new Set());
    void scan.rescan();
  }

  let body;
  if (!scan.data && scan.isFetching) {
    body = <ScanProgressPanel label="Measuring Docker engines" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan_again} />;
  } else if (!scan.data || scan.data.engines.length === 0) {
    const warning = scan.data?.warning;
    body = (
      <EmptyState
        icon={<Container />}
        title="No local Docker engines found"
        text={`${WORDS.docker_start_engine} Only local Unix-socket engines are scanned.${warning ? ` ${warning}` : ""}`}
      />
    );
  } else {
    body = (
      <div className="relative h-full">
        <div className="h-full overflow-y-auto px-5 pt-4 pb-24">
          <div className="flex flex-col gap-4">
            <p className="text-secondary">
              Select unused images, stopped containers or unreferenced volumes to delete. Sizes come from the engine;
              shared layers can overlap and unknown sizes are excluded from selection totals. Container sizes include
              writable layers only. {WORDS.docker_space_note}
            </p>
            {scan.data.warning !== null && <p className="text-caution">{scan.data.warning}</p>}
            {scan.data.engines.map((engine) => (
              <DockerEngineSection
                key={`${engine.context}\u0000${engine.socket}`}
                engine={engine}
                kind={kind}
                search={search}
                selection={selection}
                onSelect={select}
              />
            ))}
          </div>
        </div>
        <SelectionBar
          count={entries.length}
          bytes={deletion_bytes(entries)}
          actionLabel="Review deletion"
          onReview={() => set_dialog(entries)}
          onClear={() => set_selection(new Set())}
        />
      </div>
    );
  }

  return (
    <ViewLayout
      title="Docker"
      subtitle={WORDS.docker_subtitle}
      actions={
        <Tooltip content="Scan again">
          <Button size="icon" aria-label="Scan again" disabled={scan.isFetching} onClick={scan_again}>
            <RotateCcw aria-hidden className="h-3.5 w-3.5" />
          </Button>
        </Tooltip>
      }
      toolbar={
        scan.data ? (
          <>
            <SegmentedChoice label="Kind" value={kind} options={KIND_FILTERS} onChange={set_kind} />
            <FilterField value={search} onChange={set_search} placeholder="Name, image or ID" />
          </>
        ) : undefined
      }
    >
      {body}
      {dialog !== null && (
        <DockerDeleteDialog
          entries={dialog}
          remove={remove_docker_item}
          onFinished={() => {
            refresh_after_docker_deletions(client);
            set_selection(new Set());
          }}
          onClose={() => set_dialog(null)}
        />
      )}
    </ViewLayout>
  );
}
