import { Dialog } from "@base-ui/react/dialog";
import { TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { error_message } from "../../lib/errors";
import { format_bytes } from "../../lib/format";
import { use_settings } from "../../lib/settings";
import { Button, ProgressBar, Spinner } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { action_freed, freed_text, remaining_text, trash_bypass_text } from "./rules";
import type { JunkActionResult, JunkRuleResult } from "./schemas";

type Phase =
  | { step: "confirm" }
  | { step: "running" }
  | { step: "done"; answer: JunkActionResult; freed: number }
  | { step: "failed"; message: string };

/** Runs a developer tool's own cleanup command after the user saw exactly what runs. */
export function JunkActionDialog({
  rule,
  run,
  onAnswer,
  onSettled,
  onClose,
}: {
  rule: JunkRuleResult;
  run: (ruleId: string) => Promise<JunkActionResult>;
  /** Before the done state shows: the view stores the answer and publishes what was freed. */
  onAnswer: (answer: JunkActionResult, freed: number) => void;
  /** After the command ended, whatever the outcome. */
  onSettled: () => void;
  onClose: () => void;
}) {
  const { trashOnly } = use_settings();
  const [phase, set_phase] = useState<Phase>({ step: "confirm" });
  const [open, set_open] = useState(true);
  const cancel_button = useRef<HTMLButtonElement>(null);
  const done_button = useRef<HTMLButtonElement>(null);
  const action = rule.action;
  const command = action?.command ?? "";
  const finished = phase.step === "done" || phase.step === "failed";
  useEffect(() => {
    if (finished) done_button.current?.focus();
  }, [finished]);

  async function start(): Promise<void> {
    set_phase({ step: "running" });
    try {
      const answer = await run(rule.id);
      const freed = action_freed(rule, answer);
      onAnswer(answer, freed);
      set_phase({ step: "done", answer, freed });
    } catch (error) {
      set_phase({ step: "failed", message: error_message(error) });
    } finally {
      onSettled();
    }
  }

  function close(): void {
    if (phase.step === "running") return;
    set_open(false);
    setTimeout(onClose, 180);
  }

  let body;
  let footer;
  if (phase.step === "confirm") {
    body = (
      <div className="flex flex-col gap-3">
        <p className="text-secondary">{rule.description}</p>
        <div>
          <p>Vantorel runs exactly this, with no other arguments:</p>
          <pre className="selectable mt-1 rounded-inner bg-ink-500/10 px-2 py-1.5 font-mono text-[12px]">{command}</pre>
        </div>
        {rule.note && <p className="text-secondary">{rule.note}</p>}
        {trashOnly && (
          <p className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
            <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
            {trash_bypass_text(command)}
          </p>
        )}
      </div>
    );
    footer = (
      <>
        <Button ref={cancel_button} onClick={close}>
          Cancel
        </Button>
        <Button look="primary" onClick={() => void start()}>
          {action?.label}
        </Button>
      </>
    );
  } else if (phase.step === "running") {
    body = (
      <div className="flex flex-col gap-3">
        <p className="flex items-center gap-2">
          <Spinner />
          <span>
            Running <code className="font-mono text-[12px]">{command}</code>
          </span>
        </p>
        <ProgressBar value={null} label={`Running ${command}`} />
        <p className="text-secondary">Large caches can take a few minutes.</p>
      </div>
    );
  } else if (phase.step === "done") {
    const output = phase.answer.output.trim();
    body = (
      <div className="flex flex-col gap-3">
        <p className="text-[15px] font-semibold">{freed_text(phase.freed)}</p>
        <p className="text-secondary">{remaining_text(phase.answer)}</p>
        {!phase.answer.success && (
          <p className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
            <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
            The command reported a problem. Its output is below.
          </p>
        )}
        {output === "" ? (
          <p className="text-secondary">The command finished without printing anything.</p>
        ) : (
          <pre className="selectable max-h-60 overflow-auto rounded-inner bg-ink-500/10 px-2 py-1.5 font-mono text-[12px] whitespace-pre-wrap">
            {output}
          </pre>
        )}
      </div>
    );
  } else {
    body = (
      <p className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
        <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
        {phase.message}
      </p>
    );
  }
  if (finished)
    footer = (
      <Button ref={done_button} look="primary" onClick={close}>
        Done
      </Button>
    );

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogFrame
        title={rule.title}
        description={`Up to ${format_bytes(rule.totalBytes)} to free`}
        footer={footer}
        initialFocus={finished ? done_button : cancel_button}
      >
        {body}
      </DialogFrame>
    </Dialog.Root>
  );
}
