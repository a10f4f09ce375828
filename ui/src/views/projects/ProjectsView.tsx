import { Menu } from "@base-ui/react/menu";
import { useQueryClient } from "@tanstack/react-query";
import { Boxes, Braces, Cog, FlaskConical, FolderCode, FolderOpen, Package, Smartphone, Terminal } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { format_days_ago, tilde_path } from "../../lib/format";
import { PROJECTS_KEY, projects_result_without_ids } from "../../lib/projects_result";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { use_settings } from "../../lib/settings";
import { Badge, Button, FilterField, IconTile, SegmentedChoice } from "../../frame/controls";
import { RescanButton, SelectSetButton } from "../../frame/header_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu } from "../../frame/RowMenu";
import { keep_present, selected_bytes, type ListColumn, type Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { projects_queries, reveal_folder } from "./queries";
import {
  group_of,
  header_subtitle,
  idle_texts,
  kind_options,
  nothing_found_text,
  removal_request,
  suggest_tooltip,
  suggested_paths,
  visible_artifacts,
  type IdleChoice,
  type KindChoice,
  type KindGroup,
} from "./rules";
import type { ProjectArtifact, ProjectsScanResult } from "./schemas";

const GROUP_ICONS: Record<KindGroup, typeof Braces> = {
  javascript: Braces,
  output: Package,
  rust: Cog,
  python: FlaskConical,
  mobile: Smartphone,
  other: Boxes,
};

const MENU_ITEM =
  "flex h-7 cursor-default items-center gap-2 rounded-inner px-2 outline-none data-[highlighted]:bg-accent-500 data-[highlighted]:text-white [&_svg]:h-3.5 [&_svg]:w-3.5";

const get_id = (artifact: ProjectArtifact) => artifact.path;
const get_bytes = (artifact: ProjectArtifact) => artifact.bytes;
const get_name = (artifact: ProjectArtifact) => artifact.projectName;

const COLUMNS: ListColumn<ProjectArtifact>[] = [
  {
    id: "restore",
    label: "Restore with",
    width: 170,
    narrowWidth: 112,
    align: "left",
    render: (artifact) =>
      artifact.restore === null ? (
        <span className="text-secondary">On next build</span>
      ) : (
        <code className="truncate font-mono text-[12px]">{artifact.restore}</code>
      ),
  },
  {
    id: "idle",
    label: "Last worked on",
    width: 120,
    narrowWidth: 96,
    align: "left",
    render: (artifact) => format_days_ago(artifact.idleDays),
    sortValue: (artifact) => artifact.idleDays,
  },
];

function ArtifactMenu({ artifact }: { artifact: ProjectArtifact }) {
  return (
    <>
      <RowMenu path={artifact.path} canOpen={false} />
      <Menu.Separator className="my-1 h-px bg-line" />
      <Menu.Item
        className={MENU_ITEM}
        onClick={() =>
          reveal_folder(artifact.projectPath).catch((error: unknown) =>
            toast.error(error instanceof Error && error.message !== "" ? error.message : "Could not reveal it"),
          )
        }
      >
        <FolderOpen aria-hidden />
        Reveal Project
      </Menu.Item>
      {artifact.restore !== null && (
        <Menu.Item
          className={MENU_ITEM}
          onClick={() => {
            navigator.clipboard.writeText(artifact.restore ?? "").then(
              () => toast("Restore command copied"),
              (error: unknown) => toast.error(error instanceof Error ? error.message : String(error)),
            );
          }}
        >
          <Terminal aria-hidden />
          Copy Restore Command
        </Menu.Item>
      )}
    </>
  );
}

/** Build folders of code projects, with their restore commands, for removal to the Trash. */
export function ProjectsView({ onChooseFolders }: { onChooseFolders: () => void }) {
  const options = projects_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const settings = use_settings();
  const idle_days = settings.projectIdleDays;
  const [kind, set_kind] = useState<KindChoice>("all");
  const [idle, set_idle] = useState<IdleChoice>("any");
  const [filter, set_filter] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [chosen, set_chosen] = useState<Set<string>>(() => new Set());
  const { exitingIds, exit_rows } = use_row_exit();

  const result = scan.data;
  const artifacts = useMemo(() => result?.artifacts ?? [], [result]);
  // The selection only ever holds artifacts of the current result, shown or not.
  const selected = useMemo(() => keep_present(chosen, artifacts.map(get_id)), [chosen, artifacts]);
  const shown = useMemo(
    () => visible_artifacts(artifacts, { kind, idle, text: filter, idleDays: idle_days }),
    [artifacts, kind, idle, filter, idle_days],
  );
  const suggested = useMemo(() => suggested_paths(artifacts, idle_days), [artifacts, idle_days]);
  const texts = idle_texts(idle_days);

  const render_primary = useCallback(
    (artifact: ProjectArtifact) => {
      const Icon = GROUP_ICONS[group_of(artifact.kind)];
      return {
        icon: <IconTile icon={<Icon />} tone="blue" />,
        title: artifact.projectName,
        badges: (
          <>
            <Badge>{artifact.name}</Badge>
            {artifact.risk === "review" && <Badge tone="caution">Check first</Badge>}
          </>
        ),
        subtitle: tilde_path(artifact.path, home),
      };
    },
    [home],
  );

  function review(): void {
    const picked = artifacts.filter((artifact) => selected.has(artifact.path));
    open_removal_dialog(
      removal_request(picked, home, ({ removedIds }) =>
        exit_rows(removedIds, () => {
          const data = client.getQueryData<ProjectsScanResult>(options.queryKey);
          if (data) client.setQueryData<ProjectsScanResult>(PROJECTS_KEY, projects_result_without_ids(data, removedIds));
          const gone = new Set(removedIds);
          set_chosen((current) => new Set([...current].filter((path) => !gone.has(path))));
        }),
      ),
    );
  }

  let body: ReactNode;
  if (scan.error) body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  else if (!result)
    body = (
      <ScanProgressPanel label="Looking for build folders in your projects" progress={scan.progress} home={home} onCancel={scan.cancel} />
    );
  else if (artifacts.length === 0)
    body = (
      <EmptyState
        icon={<FolderCode />}
        title="No build folders found"
        text={nothing_found_text(settings.projectRoots, home)}
        action={<Button onClick={onChooseFolders}>Choose project folders</Button>}
      />
    );
  else if (shown.length === 0)
    body = <EmptyState icon={<FolderCode />} title="Nothing matches these filters" text="Try another kind, or any time." />;
  else
    body = (
      <div className="relative h-full">
        <SharedList
          label="Build folders"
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
          rowMenu={(artifact) => <ArtifactMenu artifact={artifact} />}
        />
      </div>
    );

  const has_artifacts = artifacts.length > 0;
  return (
    <ViewLayout
      title="Projects"
      subtitle={header_subtitle(result)}
      actions={
        <>
          {suggested.size > 0 && (
            <SelectSetButton
              label="Select suggested"
              tooltip={suggest_tooltip(idle_days)}
              onSelect={() => set_chosen(new Set(suggested))}
              busy={scan.isFetching}
              look="accent"
              sparkles
            />
          )}
          <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
        </>
      }
      toolbar={
        has_artifacts ? (
          <>
            <SegmentedChoice label="Kind" value={kind} options={kind_options(artifacts, kind)} onChange={set_kind} />
            <SegmentedChoice<IdleChoice>
              label="Last worked on"
              value={idle}
              options={[
                { value: "any", label: "Any time" },
                { value: "idle", label: texts.label },
              ]}
              onChange={set_idle}
            />
            <FilterField value={filter} onChange={set_filter} placeholder="Filter projects" />
          </>
        ) : undefined
      }
    >
      {body}
      <SelectionBar
        count={selected.size}
        bytes={selected_bytes(artifacts, selected, get_id, get_bytes)}
        onReview={review}
        onClear={() => set_chosen(new Set())}
      />
    </ViewLayout>
  );
}
