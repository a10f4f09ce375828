import { Dialog } from "@base-ui/react/dialog";
import { useQuery } from "@tanstack/react-query";
import { ArrowRight, Lock, Trash2, TriangleAlert } from "lucide-react";
import { WORDS } from "@platform-words";
import { animate, motion } from "motion/react";
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { call_command, new_job_id } from "../lib/client";
import { count_noun, format_bytes, format_bytes_in_unit, split_bytes, tilde_path } from "../lib/format";
import { cached_disk, invalidate_system, system_queries, use_home_folder } from "../lib/queries";
import type { DiskSpace, RemovalReport } from "../lib/schemas";
import { get_settings, use_settings } from "../lib/settings";
import { Button, ProgressBar, Spinner } from "./controls";
import { DialogFrame } from "./DialogFrame";
import { TrashCard } from "./TrashCard";
import { use_reduced_motion } from "./motion_pref";
import {
  done_figures,
  prepare_request,
  RemovalSession,
  removing_position,
  shown_failures,
  visible_rows,
  type RemovalDeps,
} from "./removal_flow";
import {
  close_removal_dialog,
  current_removal_request,
  get_trash_emptied,
  publish_removal,
  use_removal_request,
  use_trash_emptied,
  type RemovalCandidate,
  type RemovalDialogRequest,
} from "./removal_store";

const page_deps: RemovalDeps = {
  call: call_command,
  new_job_id,
  trash_only: () => get_settings().trashOnly,
  read_disk: () => cached_disk(),
  publish: publish_removal,
  invalidate_system: () => void invalidate_system(),
};

/** Shows the dialog for the current request; a request with another title or another number
 *  of candidates starts a fresh dialog. */
export function RemovalDialogHost({ deps = page_deps }: { deps?: RemovalDeps }) {
  const request = use_removal_request();
  if (!request) return null;
  return (
    <RemovalDialog
      key={`${request.title}\u0000${request.candidates.length}`}
      request={request}
      deps={deps}
    />
  );
}

function RemovalDialog({ request, deps }: { request: RemovalDialogRequest; deps: RemovalDeps }) {
  const [session] = useState(() => new RemovalSession(request, deps));
  const state = useSyncExternalStore(session.subscribe, session.get_state, session.get_state);
  const { trashOnly } = use_settings();
  const prepared = prepare_request(request, trashOnly);
  const home = use_home_folder();
  const [open, set_open] = useState(true);
  const primary = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  // The buttons that had the focus left with the review: the finished dialog hands it to
  // "Done", so that Enter closes it and Tab starts from there.
  useEffect(() => {
    if (state.kind === "done") done.current?.focus();
  }, [state.kind]);

  function close(): void {
    if (!session.request_close()) return;
    set_open(false);
    setTimeout(() => {
      if (current_removal_request() === request) close_removal_dialog();
    }, 180);
  }

  const remove = () => void session.remove();
  let body: ReactNode;
  let footer: ReactNode;
  let title: string = request.title;
  let description: string | undefined;

  switch (state.kind) {
    case "review": {
      description = `${count_noun(request.itemCount ?? request.candidates.length, request.itemNoun ?? "item")} · ${format_bytes(prepared.total)}`;
      body = (
        <div className="flex flex-col gap-4">
          {request.warning !== undefined && (
            <div className="flex gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
              <TriangleAlert aria-hidden className="mt-px h-4 w-4 shrink-0 text-caution" />
              <span>{request.warning}</span>
            </div>
          )}
          {prepared.trash.length > 0 && (
            <Section
              heading="Moves to the Trash"
              note="You can put these back until the Trash is emptied."
              rows={prepared.trash}
              home={home}
            />
          )}
          {prepared.remove.length > 0 && (
            <Section
              heading="Deleted now"
              note="Caches and logs rebuild themselves when needed."
              rows={prepared.remove}
              home={home}
            />
          )}
        </div>
      );
      footer = (
        <>
          <Button ref={cancel} onClick={close}>
            Cancel
          </Button>
          <Button ref={primary} look="primary" onClick={remove}>
            <Trash2 aria-hidden className="h-3.5 w-3.5" />
            {prepared.primary_label} {format_bytes(prepared.total)}
          </Button>
        </>
      );
      break;
    }
    case "removing": {
      const position = removing_position(state.progress);
      const fraction = state.progress && state.progress.total ? state.progress.done / state.progress.total : null;
      body = (
        <div className="flex flex-col gap-2.5 py-2">
          <div className="flex items-center gap-2 font-medium">
            <Spinner />
            <span>Removing{position ? ` ${position}` : ""}</span>
          </div>
          <ProgressBar value={fraction} label="Removal progress" />
          <div className="selectable truncate text-[12px] text-tertiary">
            {state.progress?.current ? tilde_path(state.progress.current, home) : "\u00a0"}
          </div>
        </div>
      );
      break;
    }
    case "admin": {
      const n = state.pending.length;
      const lead = WORDS.admin_lead(n);
      body = (
        <div className="flex flex-col gap-3">
          <p>{lead}. Vantorel never sees the password.</p>
          <ul className="flex flex-col rounded-group border border-line">
            {state.pending.map((candidate) => (
              <li key={candidate.id} className="flex items-center gap-2 border-b border-line/60 px-3 py-2 last:border-b-0">
                <Lock aria-hidden className="h-3.5 w-3.5 shrink-0 text-caution" />
                <span className="selectable min-w-0 flex-1 truncate">{tilde_path(candidate.path, home)}</span>
                <span className="figure text-secondary">{format_bytes(candidate.bytes)}</span>
              </li>
            ))}
          </ul>
        </div>
      );
      footer = (
        <>
          <Button onClick={() => session.skip()}>Skip these</Button>
          <Button look="accent" onClick={() => void session.enter_password()}>
            <Lock aria-hidden className="h-3.5 w-3.5" />
            Enter password
          </Button>
        </>
      );
      break;
    }
    case "done": {
      title = DONE_TITLE;
      body = <DoneSummary report={state.report} before={state.before} />;
      footer = (
        <Button ref={done} look="accent" onClick={close}>
          Done
        </Button>
      );
      break;
    }
    case "error": {
      title = "Removal stopped";
      body = <p className="selectable py-1">{state.message}</p>;
      footer = (
        <>
          <Button onClick={close}>Close</Button>
          <Button look="accent" onClick={remove}>
            Try again
          </Button>
        </>
      );
      break;
    }
  }

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogFrame
        title={title}
        description={description}
        footer={footer}
        initialFocus={prepared.remove.length === 0 ? primary : cancel}
      >
        {body}
      </DialogFrame>
    </Dialog.Root>
  );
}

function Section({
  heading,
  note,
  rows,
  home,
}: {
  heading: string;
  note: string;
  rows: RemovalCandidate[];
  home: string | undefined;
}) {
  const { shown, more } = visible_rows(rows);
  const total = rows.reduce((sum, row) => sum + row.bytes, 0);
  return (
    <section aria-label={heading} className="flex flex-col gap-1.5">
      <div className="flex items-baseline justify-between">
        <h3 className="font-semibold">{heading}</h3>
        <span className="figure text-secondary">{format_bytes(total)}</span>
      </div>
      <p className="text-[12px] text-tertiary">{note}</p>
      <ul className="flex flex-col rounded-group border border-line">
        {shown.map((row) => (
          <li key={row.id} className="flex items-center gap-3 border-b border-line/60 px-3 py-1.5 last:border-b-0">
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{row.name}</div>
              <div className="selectable truncate text-[12px] text-tertiary">
                {row.detail ?? tilde_path(row.path, home)}
              </div>
            </div>
            <span className="figure shrink-0 text-secondary">{format_bytes(row.bytes)}</span>
          </li>
        ))}
        {more !== null && <li className="px-3 py-1.5 text-secondary">{more}</li>}
      </ul>
    </section>
  );
}

/** The heading of a removal that finished. */
export const DONE_TITLE = "Removal complete";

/** What a finished removal freed and moved to the Trash, the free space before and after, and
 *  what stayed. Other dialogs that remove things end with it too. */
export function DoneSummary({ report, before }: { report: RemovalReport; before: DiskSpace | null }) {
  const now = useQuery(system_queries.disk()).data;
  // An Empty Trash from the card below (or anywhere) frees what this removal put there.
  const [emptied_before] = useState(get_trash_emptied);
  const { freed, trashed } = done_figures(report, use_trash_emptied() - emptied_before);
  const sum = report.freedBytes + report.trashedBytes;
  const failures = shown_failures(report);
  const rows: [string, ReactNode][] = [];
  if (freed > 0) rows.push(["Deleted, free right away", format_bytes(freed)]);
  if (trashed > 0) rows.push(["In the Trash, free once you empty it", format_bytes(trashed)]);
  if (before && now) {
    const after = Math.max(now.freeBytes, before.freeBytes + freed);
    rows.push([
      "Free space",
      <span key="free" className="inline-flex items-center gap-1.5">
        {format_bytes(before.freeBytes)}
        <ArrowRight aria-hidden className="h-3 w-3 text-tertiary" />
        {format_bytes(after)}
      </span>,
    ]);
  }
  return (
    <div className="flex flex-col gap-4 pt-1">
      <CountUp target={sum} />
      {rows.length > 0 && (
        <dl className="flex flex-col rounded-group border border-line">
          {rows.map(([label, value]) => (
            <div key={label} className="flex items-center justify-between border-b border-line/60 px-3 py-2 last:border-b-0">
              <dt className="text-secondary">{label}</dt>
              <dd className="figure font-medium">{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {report.trashedBytes > 0 && <TrashCard />}
      {failures.length > 0 && (
        <div className="rounded-group border border-danger/25 bg-danger/6 px-3 py-2">
          <div className="font-medium text-danger">{count_noun(failures.length, "item")} stayed where they were</div>
          <ul className="selectable mt-1 flex flex-col gap-0.5 text-[12px] text-secondary">
            {failures.slice(0, 6).map((item, index) => (
              <li key={`${item.path}:${index}`}>{item.message}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

/** The large figure counting up to what the removal freed and trashed. */
function CountUp({ target }: { target: number }) {
  const reduced = use_reduced_motion();
  const [value, set_value] = useState(reduced ? target : 0);
  useEffect(() => {
    if (reduced) {
      set_value(target);
      return;
    }
    const controls = animate(0, target, { type: "spring", duration: 0.9, bounce: 0, onUpdate: set_value });
    return () => controls.stop();
  }, [target, reduced]);
  return (
    <motion.div
      initial={reduced ? false : { opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3 }}
      className="figure-large text-success"
      data-testid="freed-figure"
    >
      <span className="text-[44px] leading-none font-semibold [font-stretch:112%]">{format_bytes_in_unit(value, target)}</span>
      <span className="ml-1.5 text-[20px] font-medium">{split_bytes(target).unit}</span>
    </motion.div>
  );
}
