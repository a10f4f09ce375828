import { Dialog } from "@base-ui/react/dialog";
import { useQuery } from "@tanstack/react-query";
import { ExternalLink } from "lucide-react";
import { useRef, useState } from "react";
import { toast } from "sonner";
import { format_bytes, tilde_path } from "../../lib/format";
import { Button } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { shown_failures } from "../../frame/removal_flow";
import { packages_queries } from "./queries";
import { PackageCheck } from "./PackageCheck";
import { can_confirm_removal, confirm_label, plan_heading } from "./rules";
import type { ManagerId, ManagerRemovalPlan, ManagerRemovalResult } from "./schemas";

/** What the dialog sends; tests hand in fakes. */
export interface ManagerRemovalDeps {
  plan: (manager: ManagerId) => Promise<ManagerRemovalPlan>;
  remove: (plan: ManagerRemovalPlan) => Promise<ManagerRemovalResult>;
  open_guidance: (url: string) => Promise<unknown>;
}

function message_of(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Reviews how a manager was installed, then removes it by the reviewed plan. */
export function ManagerRemovalDialog({
  manager,
  home,
  deps,
  onResult,
  onClose,
}: {
  manager: { id: ManagerId; name: string };
  home: string | undefined;
  deps: ManagerRemovalDeps;
  /** After a removal ran: the view records it and scans again. */
  onResult: (result: ManagerRemovalResult) => void;
  onClose: () => void;
}) {
  const query = useQuery(packages_queries.manager_plan(manager.id, deps.plan));
  const plan = query.data;
  const [checked, set_checked] = useState(false);
  const [running, set_running] = useState(false);
  const [result, set_result] = useState<ManagerRemovalResult | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const cancel_button = useRef<HTMLButtonElement>(null);
  const error = failure ?? (query.error ? message_of(query.error) : null);
  const confirmable = can_confirm_removal({
    checked,
    plan,
    running,
    loading: query.isFetching,
    failed: error !== null,
  });

  function close(): void {
    if (!running) onClose();
  }

  async function confirm(): Promise<void> {
    if (!plan || !confirmable) return;
    set_running(true);
    try {
      const answer = await deps.remove(plan);
      set_result(answer);
      onResult(answer);
    } catch (rejection) {
      set_failure(message_of(rejection));
      set_checked(false);
    } finally {
      set_running(false);
    }
  }

  function review_again(): void {
    set_failure(null);
    set_checked(false);
    void query.refetch();
  }

  const title = result ? (result.completed ? "Installation removed" : "Removal incomplete") : `Remove ${manager.name}`;
  const description = running
    ? "Rechecking the installation, then removing it. Keep Vantorel open."
    : result
      ? "Review the removal result below."
      : "Review the manager installation and everything affected.";

  const footer = (
    <>
      <Button ref={cancel_button} disabled={running} onClick={close}>
        {result ? "Done" : "Cancel"}
      </Button>
      {error !== null && !result && <Button onClick={review_again}>Review again</Button>}
      {!result && plan && plan.method !== "unavailable" && (
        <Button look="primary" disabled={!confirmable} onClick={() => void confirm()}>
          {running ? "Removing…" : confirm_label(plan)}
        </Button>
      )}
    </>
  );

  return (
    <Dialog.Root
      open
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogFrame title={title} description={description} footer={footer} initialFocus={cancel_button}>
        <div className="flex flex-col gap-3">
          {!plan && query.isFetching && (
            <div className="flex flex-col gap-2" aria-busy>
              <p className="text-secondary">Checking how {manager.name} was installed…</p>
              {[70, 90, 55].map((width) => (
                <span key={width} aria-hidden className="h-3 animate-shimmer rounded bg-ink-500/15" style={{ width: `${width}%` }} />
              ))}
            </div>
          )}
          {result ? (
            <ResultLines result={result} />
          ) : (
            plan && <PlanSection plan={plan} home={home} deps={deps} checked={checked} running={running} onCheck={set_checked} />
          )}
          {error !== null && !result && (
            <p role="alert" className="selectable text-danger">
              {error}
            </p>
          )}
        </div>
      </DialogFrame>
    </Dialog.Root>
  );
}

function PlanSection({
  plan,
  home,
  deps,
  checked,
  running,
  onCheck,
}: {
  plan: ManagerRemovalPlan;
  home: string | undefined;
  deps: ManagerRemovalDeps;
  checked: boolean;
  running: boolean;
  onCheck: (checked: boolean) => void;
}) {
  const guidance = plan.guidanceUrl;
  return (
    <>
      <div className="text-[14px] font-semibold">{plan_heading(plan)}</div>
      <p className="text-secondary">{plan.note}</p>
      {plan.command !== null && (
        <div>
          <div className="text-[12px] font-medium text-tertiary">Uninstall command</div>
          <code className="selectable block rounded-inner bg-ink-500/8 px-2 py-1 text-[12px]">{plan.command}</code>
        </div>
      )}
      {plan.paths.length > 0 && (
        <div>
          <div className="text-[12px] font-medium text-tertiary">
            {plan.method === "trash" ? "Folders going to Trash" : "Installation affected"}
          </div>
          <ul>
            {plan.paths.map((path) => (
              <li key={path} className="selectable truncate text-[12px]">
                {tilde_path(path, home)}
              </li>
            ))}
          </ul>
        </div>
      )}
      {guidance !== null && (
        <div>
          <Button
            size="sm"
            onClick={() => {
              deps.open_guidance(guidance).catch((error: unknown) => toast.error(message_of(error)));
            }}
          >
            <ExternalLink aria-hidden className="h-3 w-3" />
            Official uninstall instructions
          </Button>
        </div>
      )}
      {plan.method !== "unavailable" && (
        <label className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
          <PackageCheck
            label="I understand the effect on my tools and projects."
            checked={checked}
            disabled={running}
            onChange={onCheck}
          />
          <span>I understand the effect on my tools and projects.</span>
        </label>
      )}
    </>
  );
}

function ResultLines({ result }: { result: ManagerRemovalResult }) {
  const { report } = result;
  return (
    <div className="flex flex-col gap-1.5">
      {report.trashedBytes > 0 && (
        <p>{format_bytes(report.trashedBytes)} moved to Trash. Space is freed when you empty it.</p>
      )}
      {report.freedBytes > 0 && <p>{format_bytes(report.freedBytes)} freed.</p>}
      <p className="text-secondary">
        {result.completed
          ? "Packages is scanning again. Other installations or shared data may still be listed."
          : "Some items remain. Review the errors below and scan again before retrying."}
      </p>
      {shown_failures(report).map((item) => (
        <p key={item.path} className="selectable text-[12px] text-danger">
          {item.message}
        </p>
      ))}
      {result.output !== "" && (
        <pre className="selectable max-h-40 overflow-auto rounded-inner bg-ink-500/8 p-2 text-[12px] whitespace-pre-wrap">
          {result.output}
        </pre>
      )}
    </div>
  );
}
