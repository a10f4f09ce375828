// The Archive view: pick a folder and a destination, see what the folder holds and whether it
// fits, write a verified archive, then offer the folder to the Trash.
import { Switch } from "@base-ui/react/switch";
import { WORDS } from "@platform-words";
import { Archive, FolderArchive, FolderOpen, HardDrive } from "lucide-react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import {
  archive_store,
  use_archive_state,
  type ArchiveRequest,
  type ArchiveResult,
  type ArchiveRun,
  type ArchiveStore,
} from "../../lib/archive_store";
import { reveal_in_finder } from "../../lib/system_actions";
import { base_name, format_bytes, format_number, tilde_path } from "../../lib/format";
import { query_client, use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, IconTile, ProgressBar, Spinner } from "../../frame/controls";
import { EmptyState, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { archive_queries, forget_estimates } from "./queries";
import {
  can_create,
  destination_problem,
  estimate_line,
  fit,
  freed_text,
  is_photos_library,
  left_out_heading,
  more_left_out_text,
  may_not_fit_text,
  progress_fraction,
  progress_line,
  ratio_text,
  run_message,
  same_disk,
  volume_name,
} from "./rules";

/** Opens the system's dialog for one folder; null when the user cancels. */
export type FolderDialog = (title: string, start: string) => Promise<string | null>;

export interface ArchiveViewProps {
  chooseFolder: FolderDialog;
  /** Goes to another view (the Photos view for a library). */
  navigate: (view: string) => void;
  store?: ArchiveStore;
}

/** Takes the build folders at or below `source` out of a cached projects result. */
export function drop_artifacts_inside(data: unknown, source: string): unknown {
  if (data === null || typeof data !== "object" || !("artifacts" in data)) return data;
  const result = data as { artifacts: unknown; totalBytes?: unknown };
  if (!Array.isArray(result.artifacts)) return data;
  const inside = (item: unknown) => {
    const path = (item as { path?: unknown })?.path;
    return typeof path === "string" && (path === source || path.startsWith(`${source}/`));
  };
  const gone = result.artifacts.filter(inside);
  if (gone.length === 0) return data;
  const gone_bytes = gone.reduce((sum: number, item) => sum + (Number((item as { bytes?: unknown }).bytes) || 0), 0);
  return {
    ...result,
    artifacts: result.artifacts.filter((item) => !inside(item)),
    ...(typeof result.totalBytes === "number" ? { totalBytes: Math.max(result.totalBytes - gone_bytes, 0) } : {}),
  };
}

function reveal(path: string): void {
  reveal_in_finder(path).catch((error: unknown) => {
    toast.error(error instanceof Error && error.message !== "" ? error.message : "Could not reveal it");
  });
}

export function ArchiveView({ chooseFolder, navigate, store = archive_store }: ArchiveViewProps) {
  const state = use_archive_state(store);
  const home = use_home_folder();
  const { source, destination, excludeRebuildable, run } = state;

  const choose_source = async () => {
    const path = await chooseFolder("Choose a folder to archive", home ?? "/");
    if (path !== null) store.choose_source(path);
  };
  const choose_destination = async () => {
    const path = await chooseFolder("Choose where to save the archive", "/Volumes");
    if (path !== null) store.choose_destination(path);
  };

  const creating = run.status === "creating";
  const subtitle =
    run.status === "done"
      ? `Saved ${base_name(run.report.archivePath)}`
      : source !== null
        ? tilde_path(source, home)
        : "Zip a folder to keep a copy on another drive";
  const actions =
    source !== null && !creating ? (
      <Button size="sm" look="ghost" onClick={() => store.start_over()}>
        Start over
      </Button>
    ) : undefined;

  return (
    <ViewLayout title="Archive" subtitle={subtitle} actions={actions}>
      {source === null ? (
        <EmptyState
          icon={<FolderArchive />}
          title="Keep a folder somewhere else"
          text="Vantorel zips it to an external drive or another folder and checks the archive file by file. Then you can move the original to the Trash."
          action={
            <Button look="accent" onClick={choose_source}>
              Choose Folder…
            </Button>
          }
        />
      ) : run.status === "done" ? (
        <DonePanel
          store={store}
          run={run}
          source={source}
          destination={destination}
          home={home}
          navigate={navigate}
        />
      ) : (
        <div className="h-full overflow-y-auto">
          <div className="mx-auto flex max-w-[640px] flex-col gap-4 p-5">
            <FormPanel
              store={store}
              run={run}
              source={source}
              destination={destination}
              excludeRebuildable={excludeRebuildable}
              home={home}
              onChooseSource={choose_source}
              onChooseDestination={choose_destination}
            />
          </div>
        </div>
      )}
    </ViewLayout>
  );
}

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 rounded-group border border-line bg-surface p-4">
      {title !== undefined && <h2 className="text-[12px] font-semibold text-secondary uppercase">{title}</h2>}
      {children}
    </section>
  );
}

function FormPanel({
  store,
  run,
  source,
  destination,
  excludeRebuildable,
  home,
  onChooseSource,
  onChooseDestination,
}: {
  store: ArchiveStore;
  run: ArchiveRun;
  source: string;
  destination: string | null;
  excludeRebuildable: boolean;
  home: string | undefined;
  onChooseSource: () => void;
  onChooseDestination: () => void;
}) {
  const creating = run.status === "creating";
  const estimate = use_scan_query(archive_queries.estimate(source, excludeRebuildable, destination));
  const problem = destination_problem(source, destination);
  const measured = estimate.data;
  const measuring = estimate.isFetching;
  const drive = volume_name(destination);
  const fits = measured ? fit(measured.zipBytes, measured.destinationFreeBytes) : "unknown";
  const message = run.status === "stopped" || run.status === "failed" ? run_message(run.status, run.status === "failed" ? run.message : undefined) : null;

  const request = (): ArchiveRequest | null =>
    measured && destination !== null
      ? {
          source: measured.source,
          destinationDir: destination,
          fileName: measured.suggestedFileName,
          excludeRebuildable,
          level: "balanced",
          verify: true,
          trashSourceAfter: false,
        }
      : null;

  return (
    <>
      <Card title="Folder">
        <div className="flex items-center gap-3">
          <IconTile icon={<FolderOpen />} />
          <div className="min-w-0 flex-1">
            <div className="truncate font-medium">{base_name(source)}</div>
            <div className="selectable truncate text-[12px] text-tertiary">{tilde_path(source, home)}</div>
          </div>
          {measured && !measuring && <div className="text-[20px] font-semibold tabular-nums">{format_bytes(measured.bytes)}</div>}
        </div>
        <div className="text-secondary" data-testid="estimate-line">
          {measuring ? (
            <div className="flex items-center gap-2">
              <Spinner />
              <span>Measuring the folder</span>
              <span className="min-w-0 flex-1 truncate text-tertiary">
                {estimate.progress?.current ? tilde_path(estimate.progress.current, home) : ""}
              </span>
              <Button size="sm" onClick={estimate.cancel}>
                Stop
              </Button>
            </div>
          ) : estimate.error ? (
            <div className="flex items-center gap-2">
              <span className="flex-1">
                {(estimate.error as { kind?: string }).kind === "cancelled"
                  ? "Measuring stopped."
                  : estimate.error.message || "Vantorel could not measure this folder."}
              </span>
              <Button size="sm" onClick={() => void estimate.rescan()}>
                Try again
              </Button>
            </div>
          ) : measured ? (
            estimate_line(measured.files, measured.folders, measured.excludedFolders)
          ) : null}
        </div>
        <div className="flex items-center gap-3 border-t border-line pt-2">
          <div className="min-w-0 flex-1">
            <div className="font-medium">Leave out folders that rebuild</div>
            <div className="text-[12px] text-tertiary">
              node_modules, target, .venv and similar. Their install command brings them back after you unzip.
            </div>
          </div>
          {creating ? (
            <span className="text-secondary">{excludeRebuildable ? "Left out" : "Included"}</span>
          ) : (
            <Switch.Root
              aria-label="Leave out folders that rebuild"
              checked={excludeRebuildable}
              onCheckedChange={(checked) => store.set_exclusion(checked)}
              className="relative h-5 w-9 rounded-full bg-ink-500/25 transition-colors data-[checked]:bg-accent-500"
            >
              <Switch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[checked]:translate-x-[18px]" />
            </Switch.Root>
          )}
        </div>
        {!creating && (
          <div>
            <Button size="sm" onClick={onChooseSource}>
              Choose Another Folder…
            </Button>
          </div>
        )}
      </Card>

      <Card title="Save to">
        {destination === null ? (
          <div className="flex items-center gap-3">
            <span className="flex-1 text-secondary">{WORDS.external_drive}</span>
            <Button onClick={onChooseDestination}>Choose Destination…</Button>
          </div>
        ) : (
          <>
            <div className="flex items-center gap-3">
              <IconTile icon={drive !== null ? <HardDrive /> : <FolderOpen />} tone={drive !== null ? "blue" : "grey"} />
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2 font-medium">
                  <span className="truncate">{drive ?? base_name(destination)}</span>
                  {drive !== null && <Badge tone="blue">External drive</Badge>}
                </div>
                <div className="selectable truncate text-[12px] text-tertiary">{tilde_path(destination, home)}</div>
              </div>
              {!creating && (
                <Button size="sm" onClick={onChooseDestination}>
                  Change…
                </Button>
              )}
            </div>
            {problem !== null ? (
              <div className="text-caution">{problem}</div>
            ) : measured && !measuring ? (
              <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
                <dt className="text-secondary">File name</dt>
                <dd className="selectable truncate">{measured.suggestedFileName}</dd>
                <dt className="text-secondary">Free space</dt>
                <dd className="flex items-center gap-2">
                  {measured.destinationFreeBytes === null ? "Unknown" : format_bytes(measured.destinationFreeBytes)}
                  {fits === "fits" && <Badge tone="success">Fits</Badge>}
                  {fits === "may-not-fit" && <Badge tone="caution">May not fit</Badge>}
                </dd>
              </dl>
            ) : null}
            {problem === null && fits === "may-not-fit" && (
              <p className="text-[12px] text-secondary">
                {measured ? may_not_fit_text(measured.bytes, measured.zipBytes, measured.destinationFreeBytes) : null}
              </p>
            )}
          </>
        )}
      </Card>

      {run.status === "creating" ? (
        <Card>
          <div className="flex items-center gap-2.5">
            <Spinner />
            <div className="min-w-0 flex-1">
              <div className="font-medium">{progress_line(run.progress)}</div>
              <div className="selectable truncate text-[12px] text-tertiary">
                {run.progress?.current ? tilde_path(run.progress.current, home) : "\u00a0"}
              </div>
            </div>
            <Button size="sm" onClick={() => store.stop()}>
              Stop
            </Button>
          </div>
          <ProgressBar value={progress_fraction(run.progress)} label={progress_line(run.progress)} />
        </Card>
      ) : (
        <div className="flex items-center gap-3">
          <span className="flex-1 text-secondary">{message}</span>
          <Button
            look="primary"
            size="lg"
            disabled={!can_create({ destination, problem, estimated: measured !== undefined, measuring, creating })}
            onClick={() => {
              const next = request();
              if (next !== null) void store.create(next, measured?.excludedFolders ?? 0);
            }}
          >
            Create Archive
          </Button>
        </div>
      )}
    </>
  );
}

function DonePanel({
  store,
  run,
  source,
  destination,
  home,
  navigate,
}: {
  store: ArchiveStore;
  run: Extract<ArchiveRun, { status: "done" }>;
  source: string;
  destination: string | null;
  home: string | undefined;
  navigate: (view: string) => void;
}) {
  const { report, excludedFolders, isOriginalTrashed } = run;
  const left_out_rebuildable = excludedFolders > 0;
  const name = base_name(source);
  // With folders left out, the Trash takes more than the archive read: measure it all.
  const full = use_scan_query(archive_queries.estimate(source, false, null), left_out_rebuildable && report.verified && !isOriginalTrashed);
  const folder_bytes = left_out_rebuildable ? full.data?.bytes : report.sourceBytes;
  const on_same_disk = same_disk(source, destination ?? report.archivePath);

  const move_to_trash = () => {
    if (folder_bytes === undefined) return;
    open_removal_dialog({
      title: `Move “${name}” to the Trash`,
      scope: "user-chosen",
      itemNoun: "folder",
      candidates: [
        {
          id: source,
          path: source,
          name,
          bytes: folder_bytes,
          method: "trash",
          detail: `Archived to ${tilde_path(report.archivePath, home)}`,
        },
      ],
      onComplete: ({ removedIds }) => {
        if (!removedIds.includes(source)) return;
        store.mark_source_trashed();
        query_client.setQueriesData({ queryKey: ["projects"] }, (data: unknown) => drop_artifacts_inside(data, source));
        forget_estimates();
      },
    });
  };

  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[640px] flex-col gap-4 p-5">
        <Card>
          <div className="flex items-center gap-3">
            <IconTile icon={<Archive />} tone="success" />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2 font-medium">
                <span className="truncate">{base_name(report.archivePath)}</span>
                {report.verified ? <Badge tone="success">Verified</Badge> : <Badge tone="caution">Not verified</Badge>}
              </div>
              <div className="selectable truncate text-[12px] text-tertiary">{tilde_path(report.archivePath, home)}</div>
            </div>
            <div className="text-[20px] font-semibold tabular-nums">{format_bytes(report.archiveBytes)}</div>
          </div>
          <div className="text-secondary">
            {ratio_text(report.ratio)} · {format_number(report.entries)} entries · {format_bytes(report.sourceBytes)} read
          </div>
          <div>
            <Button size="sm" onClick={() => reveal(report.archivePath)}>
              {WORDS.reveal}
            </Button>
          </div>
        </Card>
        <Card title="The original">
          {isOriginalTrashed ? (
            <p>“{name}” is in the Trash. Empty the Trash to get the space back.</p>
          ) : report.verified && is_photos_library(source) ? (
            <div className="flex items-center gap-3">
              <p className="flex-1">A Photos library moves to the Trash only from Photos, which first checks that every original is in iCloud.</p>
              <Button onClick={() => navigate("photos")}>Open Photos</Button>
            </div>
          ) : report.verified && report.leftOutCount > 0 ? (
            <LeftOutNote name={name} report={report} />
          ) : report.verified ? (
            <div className="flex items-center gap-3">
              <div className="min-w-0 flex-1">
                <div className="font-medium">Move “{name}” to the Trash</div>
                <p className="text-secondary">
                  {folder_bytes === undefined
                    ? "Measuring the folder, including what was left out"
                    : freed_text(folder_bytes, report.archiveBytes, on_same_disk, left_out_rebuildable)}
                </p>
              </div>
              <Button look="accent" disabled={folder_bytes === undefined} onClick={move_to_trash}>
                Move to Trash…
              </Button>
            </div>
          ) : (
            <p className="text-secondary">The archive was not checked, so the original stays where it is.</p>
          )}
        </Card>
      </div>
    </div>
  );
}

/** What a verified archive does not hold, said instead of offering the original to the Trash. */
function LeftOutNote({ name, report }: { name: string; report: ArchiveResult }) {
  const more = report.leftOutCount - report.leftOut.length;
  return (
    <div className="flex flex-col gap-2" role="note" aria-label="Left out of the archive">
      <p>{left_out_heading(name)}</p>
      <ul className="selectable list-disc pl-5 text-secondary">
        {report.leftOut.map((left) => (
          <li key={left.path} className="break-all">
            {left.words}
          </li>
        ))}
        {more > 0 ? <li>{more_left_out_text(more)}</li> : null}
      </ul>
    </div>
  );
}
