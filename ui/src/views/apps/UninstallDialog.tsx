import { Checkbox } from "@base-ui/react/checkbox";
import { Dialog } from "@base-ui/react/dialog";
import { useQueries } from "@tanstack/react-query";
import { WORDS } from "@platform-words";
import { Check, FolderSearch, Lock, Minus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { cancel_job, new_job_id } from "../../lib/client";
import { to_command_error } from "../../lib/errors";
import { count_noun, format_bytes, tilde_path } from "../../lib/format";
import { leftover_kind_label } from "../../lib/leftover_kinds";
import { cached_disk, invalidate_system, use_home_folder } from "../../lib/queries";
import { get_settings } from "../../lib/settings";
import { reveal_in_finder } from "../../lib/system_actions";
import { Button, ProgressBar, Spinner, Tooltip } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { DONE_TITLE, DoneSummary } from "../../frame/RemovalDialog";
import { publish_removal } from "../../frame/removal_store";
import { toast } from "sonner";
import { AppIcon } from "./AppIcon";
import { apps_queries, remove_as_admin, uninstall_app } from "./queries";
import type { App, RelatedFiles, RelatedItem } from "./schemas";
import {
  admin_lead,
  running_text,
  still_installed,
  ticked_files,
  UninstallSession,
  type UninstallDeps,
  type UninstallPlan,
} from "./uninstall_flow";

export type UninstallMode = "inspect" | "uninstall";

export function page_uninstall_deps(on_uninstalled: (ids: string[]) => void): UninstallDeps {
  return {
    uninstall: uninstall_app,
    remove_as_admin,
    new_job_id,
    trash_only: () => get_settings().trashOnly,
    cancel_job,
    read_disk: () => cached_disk(),
    publish: publish_removal,
    invalidate_system: () => void invalidate_system(),
    on_uninstalled,
  };
}

export function review_title(mode: UninstallMode, apps: readonly App[]): string {
  if (apps.length === 1) return mode === "inspect" ? `${apps[0].name} and its files` : `Uninstall ${apps[0].name}`;
  return `Uninstall ${count_noun(apps.length, "app")}`;
}

/** The apps and their ticked files, in the dialog's order; a failed or missing answer counts as
 *  no files. */
export function build_plans(
  apps: readonly App[],
  answers: readonly (RelatedFiles | undefined)[],
  unticked: ReadonlySet<string>,
): UninstallPlan[] {
  return apps.map((app, index) => ({ app, files: ticked_files(answers[index]?.items ?? [], unticked) }));
}

export function plans_total(plans: readonly UninstallPlan[]): number {
  return plans.reduce((sum, plan) => sum + plan.app.bytes + plan.files.reduce((s, file) => s + file.bytes, 0), 0);
}

/** The view's own dialog: an app's support files, and uninstalling apps with them. */
export function UninstallDialog({
  mode,
  apps,
  deps,
  onClose,
}: {
  mode: UninstallMode;
  apps: readonly App[];
  deps: UninstallDeps;
  onClose: () => void;
}) {
  const [session] = useState(() => new UninstallSession(deps));
  const state = useSyncExternalStore(session.subscribe, session.get_state, session.get_state);
  const related = useQueries({ queries: apps.map((app) => apps_queries.related(app.path)) });
  const home = use_home_folder();
  const [unticked, set_unticked] = useState<ReadonlySet<string>>(() => new Set());
  const [open, set_open] = useState(true);
  const cancel = useRef<HTMLButtonElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (state.kind === "done") done.current?.focus();
  }, [state.kind]);

  const loading = related.some((query) => query.isPending);
  const answers = related.map((query) => query.data);
  const plans = build_plans(apps, answers, unticked);
  const total = plans_total(plans);
  const ticked_count = plans.reduce((sum, plan) => sum + plan.files.length, 0);

  function close(): void {
    if (!session.request_close()) return;
    set_open(false);
    setTimeout(onClose, 180);
  }

  function set_ticked(paths: readonly string[], ticked: boolean): void {
    set_unticked((current) => {
      const next = new Set(current);
      for (const path of paths) {
        if (ticked) next.delete(path);
        else next.add(path);
      }
      return next;
    });
  }

  let title = review_title(mode, apps);
  let description: string | undefined;
  let body: ReactNode;
  let footer: ReactNode;

  switch (state.kind) {
    case "review": {
      description = loading
        ? "Looking for support files"
        : `The app${apps.length > 1 ? "s" : ""} and ${count_noun(ticked_count, "support file")} · ${format_bytes(total)}`;
      body = (
        <div className="flex flex-col gap-5">
          {apps.map((app, index) => (
            <AppSection
              key={app.id}
              app={app}
              query={related[index]}
              unticked={unticked}
              home={home}
              onTick={set_ticked}
            />
          ))}
        </div>
      );
      footer = (
        <>
          <Button ref={cancel} onClick={close}>
            {mode === "inspect" ? "Close" : "Cancel"}
          </Button>
          <Button look="primary" disabled={loading} onClick={() => void session.uninstall(plans)}>
            <Trash2 aria-hidden className="h-3.5 w-3.5" />
            Uninstall {format_bytes(total)}
          </Button>
        </>
      );
      break;
    }
    case "running": {
      const progress = state.progress;
      const fraction = progress && progress.total ? progress.done / progress.total : null;
      body = (
        <div className="flex flex-col gap-2.5 py-2">
          <div className="flex items-center gap-2 font-medium">
            <Spinner />
            <span>{running_text(state)}</span>
          </div>
          <ProgressBar value={fraction} label="Uninstall progress" />
          <div className="selectable truncate text-[12px] text-tertiary">
            {progress?.current ? tilde_path(progress.current, home) : "\u00a0"}
          </div>
        </div>
      );
      footer = <Button onClick={() => session.stop()}>Stop</Button>;
      break;
    }
    case "admin": {
      title = "Administrator password";
      body = state.waiting ? (
        <div className="flex items-center gap-2 py-2 font-medium">
          <Spinner />
          <span>Waiting for your password</span>
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          <p>{admin_lead(state.pending.length)}</p>
          <ul className="flex flex-col rounded-group border border-line" aria-label="Items that need the administrator">
            {state.pending.map((item) => (
              <li key={item.id} className="flex items-center gap-2 border-b border-line/60 px-3 py-2 last:border-b-0">
                <Lock aria-hidden className="h-3.5 w-3.5 shrink-0 text-caution" />
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{item.name}</div>
                  <div className="selectable truncate text-[12px] text-tertiary">{tilde_path(item.path, home)}</div>
                </div>
                <span className="figure text-secondary">{format_bytes(item.bytes)}</span>
              </li>
            ))}
          </ul>
        </div>
      );
      footer = state.waiting ? undefined : (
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
      const uninstalled = state.outcomes.some((outcome) => outcome.status === "uninstalled");
      title = uninstalled ? DONE_TITLE : "Nothing was uninstalled";
      const stayed = still_installed(state.outcomes);
      body = (
        <div className="flex flex-col gap-4">
          <DoneSummary report={state.report} before={state.before} />
          {stayed && (
            <div className="rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
              <div className="font-medium">{stayed.heading}</div>
              <ul className="selectable mt-1 flex flex-col gap-0.5 text-[12px] text-secondary">
                {stayed.lines.map((line) => (
                  <li key={line}>{line}</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      );
      footer = (
        <Button ref={done} look="accent" onClick={close}>
          Done
        </Button>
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
      <DialogFrame title={title} description={description} footer={footer} initialFocus={cancel}>
        {body}
      </DialogFrame>
    </Dialog.Root>
  );
}

function AppSection({
  app,
  query,
  unticked,
  home,
  onTick,
}: {
  app: App;
  query: { data?: RelatedFiles; error: unknown; isPending: boolean };
  unticked: ReadonlySet<string>;
  home: string | undefined;
  onTick: (paths: readonly string[], ticked: boolean) => void;
}) {
  const items = query.data?.items ?? [];
  const ticked = ticked_files(items, unticked);
  let files: ReactNode;
  if (query.isPending) {
    files = (
      <div className="flex flex-col gap-1.5" aria-hidden>
        <div className="h-7 animate-pulse rounded-inner bg-ink-500/10" />
        <div className="h-7 animate-pulse rounded-inner bg-ink-500/10" />
      </div>
    );
  } else if (query.error) {
    files = <p className="text-secondary">Its support files could not be listed: {to_command_error(query.error).message}</p>;
  } else if (items.length === 0) {
    files = <p className="text-secondary">No support files found in your Library.</p>;
  } else {
    const all = ticked.length === items.length ? "all" : ticked.length === 0 ? "none" : "some";
    files = (
      <div className="flex flex-col rounded-group border border-line">
        <div className="flex items-center gap-2 border-b border-line px-3 py-1.5 text-[12px] text-secondary">
          <TickBox
            label={`All support files of ${app.name}`}
            checked={all === "all"}
            indeterminate={all === "some"}
            onChange={() => onTick(items.map((item) => item.path), all !== "all")}
          />
          <span>
            {ticked.length} of {count_noun(items.length, "support file")}
          </span>
        </div>
        <ul>
          {items.map((item) => (
            <FileRow key={item.path} item={item} ticked={!unticked.has(item.path)} home={home} onTick={onTick} />
          ))}
        </ul>
      </div>
    );
  }
  return (
    <section aria-label={app.name} className="flex flex-col gap-2">
      <div className="flex items-center gap-3">
        <AppIcon path={app.path} name={app.name} size="large" />
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold">{app.name}</div>
          <div className="truncate text-[12px] text-tertiary">
            {app.homebrewToken !== null
              ? `Uninstalled with Homebrew: brew uninstall --cask ${app.homebrewToken}`
              : "The app moves to the Trash"}
          </div>
        </div>
        <span className="figure text-secondary">{format_bytes(app.bytes)}</span>
      </div>
      {app.isRunning && (
        <p className="rounded-group border border-caution/30 bg-caution/8 px-3 py-1.5 text-[12px]">
          {app.name} is open. Vantorel asks it to quit first, so save your work.
        </p>
      )}
      {files}
    </section>
  );
}

function FileRow({
  item,
  ticked,
  home,
  onTick,
}: {
  item: RelatedItem;
  ticked: boolean;
  home: string | undefined;
  onTick: (paths: readonly string[], ticked: boolean) => void;
}) {
  const label = leftover_kind_label(item.kind);
  return (
    <li className="group flex items-center gap-2 border-b border-line/60 px-3 py-1.5 last:border-b-0">
      <TickBox label={`${label}: ${item.name}`} checked={ticked} onChange={() => onTick([item.path], !ticked)} />
      <span className="flex w-32 shrink-0 items-center gap-1 text-[12px] text-secondary">
        {label}
        {item.needsAdmin && (
          <Tooltip content="Needs your administrator password">
            <Lock aria-label="Needs your administrator password" className="h-3 w-3 text-caution" />
          </Tooltip>
        )}
      </span>
      <span className="selectable min-w-0 flex-1 truncate text-[12px]">{tilde_path(item.path, home)}</span>
      <button
        type="button"
        aria-label={WORDS.reveal_label(item.name)}
        onClick={() =>
          reveal_in_finder(item.path).catch((error: unknown) =>
            toast.error(error instanceof Error && error.message !== "" ? error.message : "Could not reveal it"),
          )
        }
        className="rounded-inner p-0.5 text-secondary opacity-0 outline-none group-hover:opacity-100 hover:bg-ink-500/15 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-accent-500/60"
      >
        <FolderSearch aria-hidden className="h-3.5 w-3.5" />
      </button>
      <span className="figure shrink-0 text-[12px] text-secondary">{format_bytes(item.bytes)}</span>
    </li>
  );
}

function TickBox({
  label,
  checked,
  indeterminate = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  indeterminate?: boolean;
  onChange: () => void;
}) {
  return (
    <Checkbox.Root
      aria-label={label}
      checked={checked}
      indeterminate={indeterminate}
      onCheckedChange={onChange}
      className="flex h-4 w-4 shrink-0 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[indeterminate]:border-orange-500 data-[indeterminate]:bg-orange-500"
    >
      <Checkbox.Indicator className="text-on-orange">
        {indeterminate ? <Minus className="h-3 w-3" strokeWidth={3} /> : <Check className="h-3 w-3" strokeWidth={3} />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
