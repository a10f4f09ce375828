import { useQueryClient } from "@tanstack/react-query";
import {
  Archive,
  Check,
  CloudCheck,
  FolderOpen,
  HardDrive,
  Images,
  Power,
  RotateCw,
  ShieldAlert,
  ShieldCheck,
  Trash,
  TriangleAlert,
} from "lucide-react";
import { WORDS } from "@platform-words";
import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { call_command } from "../../lib/client";
import { error_message } from "../../lib/errors";
import { format_bytes, split_bytes, tilde_path } from "../../lib/format";
import { invalidate_system, use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { NullSchema } from "../../lib/schemas";
import { Badge, Button, Spinner, Tooltip } from "../../frame/controls";
import { open_privacy_settings } from "../../lib/system_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { publish_removal } from "../../frame/removal_store";
import { TrashCard } from "../../frame/TrashCard";
import { record_moved_library, use_moved_libraries } from "./moved_store";
import { open_photos, photos_queries, quit_photos, trash_photos_library } from "./queries";
import {
  after_quit,
  figures,
  freed_line,
  header_subtitle,
  initial_steps,
  main_library,
  other_libraries,
  rebuild_blocked_text,
  rebuild_outcome,
  recently_deleted_outcome,
  shown_parts,
  steps_view,
  type PartTone,
  type StepsState,
} from "./rules";
import type { PhotosAnalysis, PhotosLibrary } from "./schemas";

const PART_COLOURS: Record<PartTone, string> = {
  accent: "bg-accent-500",
  "accent-light": "bg-accent-300",
  "neutral-1": "bg-ink-500",
  "neutral-2": "bg-ink-300",
  "neutral-3": "bg-ink-200",
};

function open_photos_app(): void {
  open_photos().catch((error: unknown) => toast.error(error_message(error)));
}

/** Opens Photos; nothing where the system cannot open it. */
function OpenPhotosButton({ size = "md", disabled = false }: { size?: "sm" | "md"; disabled?: boolean }) {
  if (!WORDS.opens_photos) return null;
  return (
    <Button size={size} onClick={open_photos_app} disabled={disabled}>
      <Images aria-hidden className="h-3.5 w-3.5" />
      Open Photos
    </Button>
  );
}

function Chip({ children }: { children: ReactNode }) {
  return <span className="inline-flex rounded-[5px] bg-ink-500/12 px-1.5 py-0.5 text-[12px] font-medium">{children}</span>;
}

function AccessPanel({ library, home }: { library: PhotosLibrary; home: string | undefined }) {
  const scan = use_scan_query(photos_queries.analyze());
  return (
    <div className="flex flex-col items-start gap-3 rounded-group border border-line p-5">
      <ShieldAlert aria-hidden className="h-6 w-6 text-caution" />
      <h2 className="text-[15px] font-semibold">{WORDS.photos_private_title}</h2>
      <p className="text-secondary">{WORDS.photos_private_text}</p>
      <p className="selectable text-tertiary">Found {tilde_path(library.path, home)}</p>
      <div className="flex gap-2">
        {WORDS.privacy_settings && (
          <Button look="accent" onClick={open_privacy_settings}>
            Open Privacy Settings
          </Button>
        )}
        <Button onClick={scan.rescan}>Check again</Button>
      </div>
    </div>
  );
}

function LibraryCard({ library, home }: { library: PhotosLibrary; home: string | undefined }) {
  const parts = shown_parts(library.parts);
  const size = library.totalBytes !== null ? split_bytes(library.totalBytes) : null;
  return (
    <div className="flex flex-col gap-3 rounded-group border border-line p-4">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="truncate text-[15px] font-semibold">{library.name}</h2>
            {library.isSystemLibrary && <Badge tone="blue">System Photo Library</Badge>}
          </div>
          <div className="selectable truncate text-tertiary">{tilde_path(library.path, home)}</div>
        </div>
        {size && (
          <div className="text-right">
            <span className="figure-large text-[26px] font-semibold">{size.value}</span>
            <span className="ml-1 text-secondary">{size.unit}</span>
          </div>
        )}
      </div>
      {parts.length > 0 && (
        <>
          <div className="flex h-2.5 overflow-hidden rounded-full" aria-hidden>
            {parts.map((part) => (
              <span key={part.key} className={PART_COLOURS[part.tone]} style={{ width: `${part.share * 100}%` }} />
            ))}
          </div>
          <ul className="flex flex-wrap gap-x-4 gap-y-1 text-[12px]">
            {parts.map((part) => (
              <li key={part.key} className="flex items-center gap-1.5">
                <span className={`h-2 w-2 rounded-full ${PART_COLOURS[part.tone]}`} />
                <span>{part.label}</span>
                <span className="text-secondary tabular-nums">{format_bytes(part.bytes)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

const FIGURE_ICONS = [CloudCheck, HardDrive, Trash];

function Figures({ library }: { library: PhotosLibrary }) {
  return (
    <div className="grid grid-cols-3 gap-3">
      {figures(library).map((figure, index) => {
        const Icon = FIGURE_ICONS[index] ?? HardDrive;
        return (
          <div key={figure.label} className="flex flex-col gap-1 rounded-group border border-line p-3">
            <Icon aria-hidden className="h-4 w-4 text-secondary" />
            <div className="text-secondary">{figure.label}</div>
            <div
              className={`text-[18px] font-semibold tabular-nums ${figure.bytes === null ? "text-tertiary" : figure.caution ? "text-caution" : ""}`}
            >
              {figure.bytes === null ? "Unknown" : format_bytes(figure.bytes)}
            </div>
            <div className="text-[12px] text-tertiary">{figure.detail}</div>
          </div>
        );
      })}
    </div>
  );
}

function WayCard({ number, title, outcome, children }: { number: number; title: string; outcome: string; children: ReactNode }) {
  return (
    <li className="flex gap-3 rounded-group border border-line p-4">
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-ink-500/12 font-semibold">{number}</span>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-baseline gap-3">
          <h3 className="flex-1 font-semibold">{title}</h3>
          <span className="text-secondary">{outcome}</span>
        </div>
        {children}
      </div>
    </li>
  );
}

function Step({ letter, done, title, children }: { letter: string; done: boolean; title: string; children: ReactNode }) {
  return (
    <li className="flex gap-3" data-step={letter} data-done={done}>
      <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-ink-500/12 text-[12px] font-semibold">
        {done ? <Check aria-label="Done" className="h-3.5 w-3.5 text-success" /> : letter}
      </span>
      <div className="flex min-w-0 flex-1 flex-col items-start gap-1.5">
        <div className="font-medium">{title}</div>
        {children}
      </div>
    </li>
  );
}

function RebuildSteps({
  library,
  analysis,
  onOpenArchive,
}: {
  library: PhotosLibrary;
  analysis: PhotosAnalysis;
  onOpenArchive: (path: string) => void;
}) {
  const client = useQueryClient();
  const moved_bytes = use_moved_libraries().get(library.path);
  const moved = moved_bytes !== undefined;
  const [state, set_state] = useState<StepsState>(() => initial_steps(analysis));
  // A new analysis is a new showing of the steps: whether Photos runs comes from it again.
  useEffect(() => set_state(initial_steps(analysis)), [analysis]);
  const view = steps_view(state, moved);
  const new_library = WORDS.photos_new_library;

  function quit(): void {
    set_state((s) => ({ ...s, quitting: true, quitMessage: null }));
    quit_photos().then(
      (reply) => set_state((s) => after_quit(s, reply.running)),
      (error: unknown) => set_state((s) => ({ ...s, quitting: false, quitMessage: error_message(error) })),
    );
  }

  function move(): void {
    set_state((s) => ({ ...s, moving: true, moveError: null }));
    trash_photos_library(library.path).then(
      (report) => {
        const failure = report.failed[0];
        if (failure) {
          set_state((s) => ({ ...s, moving: false, moveError: failure.message }));
          return;
        }
        publish_removal(report);
        record_moved_library(library.path, report.trashedBytes + report.freedBytes);
        set_state((s) => ({ ...s, moving: false }));
        void invalidate_system(client).catch(() => undefined);
      },
      (error: unknown) => set_state((s) => ({ ...s, moving: false, moveError: error_message(error) })),
    );
  }

  return (
    <ol className="flex flex-col gap-4 pt-1">
      <Step letter="a" done={false} title="Back up first, if you want a copy outside iCloud">
        <p className="text-secondary">Optional. Zip the library to an external drive with Archive before you go on.</p>
        <Button size="sm" onClick={() => onOpenArchive(library.path)}>
          <Archive aria-hidden className="h-3.5 w-3.5" />
          Open Archive
        </Button>
      </Step>
      <Step letter="b" done={view.quitDone} title="Quit Photos">
        {view.offerQuit ? (
          <>
            <p className="text-secondary">The library has to be closed before it moves.</p>
            <Button size="sm" onClick={quit} disabled={state.quitting}>
              {state.quitting ? <Spinner className="h-3.5 w-3.5" /> : <Power aria-hidden className="h-3.5 w-3.5" />}
              Quit Photos
            </Button>
          </>
        ) : (
          <p className="text-secondary">Photos is closed.</p>
        )}
        {state.quitMessage && <p className="text-caution">{state.quitMessage}</p>}
      </Step>
      <Step letter="c" done={view.moveDone} title={`Move \u201c${library.name}\u201d to the Trash`}>
        {moved ? (
          <>
            <p className="text-success">{freed_line(moved_bytes)}</p>
            <p className="text-secondary">The library stays in the Trash, recoverable, until you empty it.</p>
          </>
        ) : (
          <>
            <p className="text-secondary">
              Vantorel checks again that every original is in iCloud, then moves the whole library. Nothing inside it is
              touched.
            </p>
            <Button look="primary" size="sm" onClick={move} disabled={view.moveDisabled}>
              {state.moving ? <Spinner className="h-3.5 w-3.5" /> : <Trash aria-hidden className="h-3.5 w-3.5" />}
              Move library to Trash
            </Button>
            {view.quitFirst && <p className="text-secondary">Quit Photos first.</p>}
          </>
        )}
        {state.moveError && <p className="text-danger">{state.moveError}</p>}
      </Step>
      <Step letter="d" done={false} title={WORDS.photos_new_library_title}>
        <p className="text-secondary">
          {new_library.before}
          {new_library.chip && <Chip>{new_library.chip}</Chip>}
          {new_library.after}
        </p>
        <OpenPhotosButton size="sm" disabled={!view.openEnabled} />
      </Step>
      <Step letter="e" done={false} title="Empty the Trash">
        <p className="text-secondary">{WORDS.photos_empty_trash}</p>
        {view.showTrashCard && <TrashCard />}
      </Step>
    </ol>
  );
}

function Ways({
  library,
  analysis,
  onOpenArchive,
}: {
  library: PhotosLibrary;
  analysis: PhotosAnalysis;
  onOpenArchive: (path: string) => void;
}) {
  // The ways done in Photos itself are offered only where Photos runs; the rest are numbered
  // as they are shown.
  const in_photos = WORDS.opens_photos;
  return (
    <ol className="flex flex-col gap-3">
      {in_photos && (
        <WayCard number={1} title="Turn on Optimize Mac Storage" outcome="Space comes back gradually">
          <p className="text-secondary">
            Photos keeps the full-size originals in iCloud and smaller versions on this Mac. When space runs low, macOS
            removes local originals for you, so the space returns over time rather than at once.
          </p>
          <div className="flex items-center gap-2">
            <Chip>Photos › Settings › iCloud › Optimize Mac Storage</Chip>
            <OpenPhotosButton size="sm" />
          </div>
        </WayCard>
      )}
      <WayCard number={in_photos ? 2 : 1} title={WORDS.photos_rebuild_title} outcome={rebuild_outcome(library)}>
        <p className="text-secondary">{WORDS.photos_rebuild_text}</p>
        {library.offload.rebuildAllowed ? (
          <RebuildSteps key={library.path} library={library} analysis={analysis} onOpenArchive={onOpenArchive} />
        ) : (
          <div className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
            <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
            <span className="text-secondary">{rebuild_blocked_text(library)}</span>
          </div>
        )}
      </WayCard>
      {in_photos && (
        <WayCard number={3} title="Empty Recently Deleted" outcome={recently_deleted_outcome(library)}>
          <p className="text-secondary">
            Photos keeps deleted items for 30 days before removing them. You already deleted these; emptying the album
            removes them from all your devices now.
          </p>
          <div className="flex items-center gap-2">
            <Chip>Photos › Recently Deleted › Delete All</Chip>
            <OpenPhotosButton size="sm" />
          </div>
        </WayCard>
      )}
    </ol>
  );
}

function reveal(path: string): void {
  call_command("reveal_in_finder", { path }, { schema: NullSchema }).catch((error: unknown) => {
    const message = error instanceof Error && error.message ? error.message : "Could not reveal it";
    toast.error(message);
  });
}

function OtherLibraries({ libraries, home }: { libraries: PhotosLibrary[]; home: string | undefined }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-[12px] font-semibold text-secondary uppercase">Other libraries</h3>
      <ul className="flex flex-col divide-y divide-line rounded-group border border-line">
        {libraries.map((library) => (
          <li key={library.path} className="flex items-center gap-3 px-3 py-2">
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{library.name}</div>
              <div className="truncate text-[12px] text-tertiary">
                {library.offload.rebuildBlockedReason ?? tilde_path(library.path, home)}
              </div>
            </div>
            {library.totalBytes !== null && <span className="text-secondary tabular-nums">{format_bytes(library.totalBytes)}</span>}
            <Tooltip content={WORDS.reveal}>
              <Button look="ghost" size="icon" aria-label={WORDS.reveal_label(library.name)} onClick={() => reveal(library.path)}>
                <FolderOpen aria-hidden className="h-3.5 w-3.5" />
              </Button>
            </Tooltip>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The user's Photos libraries, what iCloud already holds and three ways to get space back.
 *  `onOpenArchive` hands a library's folder to the Archive view as its source and shows it. */
export function PhotosView({ onOpenArchive }: { onOpenArchive: (path: string) => void }) {
  const scan = use_scan_query(photos_queries.analyze());
  const home = use_home_folder();
  const analysis = scan.data;
  const main = main_library(analysis);
  const others = other_libraries(analysis);

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!analysis && (scan.isFetching || scan.isPending)) {
    body = <ScanProgressPanel label="Measuring your Photos library" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (!analysis || !main) {
    body = <EmptyState icon={<Images />} title="No Photos library found" text="Vantorel looked in Pictures and your home folder." />;
  } else {
    body = (
      <div className="h-full overflow-y-auto">
        <div className="mx-auto flex max-w-[760px] flex-col gap-4 p-5">
          <p className="flex items-center gap-2 text-secondary">
            <ShieldCheck aria-hidden className="h-4 w-4 text-success" />
            Nothing here deletes photos from iCloud.
          </p>
          {main.status === "needs-full-disk-access" ? (
            <AccessPanel library={main} home={home} />
          ) : (
            <>
              <LibraryCard library={main} home={home} />
              <Figures library={main} />
              <h3 className="text-[12px] font-semibold text-secondary uppercase">{WORDS.photos_ways_heading}</h3>
              <Ways library={main} analysis={analysis} onOpenArchive={onOpenArchive} />
            </>
          )}
          {others.length > 0 && <OtherLibraries libraries={others} home={home} />}
        </div>
      </div>
    );
  }

  return (
    <ViewLayout
      title="Photos"
      subtitle={header_subtitle(main)}
      actions={
        <>
          <OpenPhotosButton />
          <Tooltip content="Measure again">
            <Button look="ghost" size="icon" aria-label="Measure again" onClick={scan.rescan} disabled={scan.isFetching}>
              <RotateCw aria-hidden className="h-3.5 w-3.5" />
            </Button>
          </Tooltip>
        </>
      }
    >
      {body}
    </ViewLayout>
  );
}
