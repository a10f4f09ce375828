import { Checkbox } from "@base-ui/react/checkbox";
import { Menu } from "@base-ui/react/menu";
import { useQueryClient } from "@tanstack/react-query";
import {
  AppWindow,
  Check,
  Compass,
  Cpu,
  Ellipsis,
  FileCode,
  FileWarning,
  Flame,
  Globe,
  HardDrive,
  Image,
  Minus,
  Puzzle,
  Rocket,
  Zap,
} from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { error_message } from "../../lib/errors";
import { format_bytes } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, IconTile, InfoNotice, Spinner } from "../../frame/controls";
import { RescanButton, SelectSetButton } from "../../frame/header_actions";
import { ListRow } from "../../frame/ListRow";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu, RowMenuPopup } from "../../frame/RowMenu";
import { bar_fraction, toggle_selected } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { browsers_queries, quit_browser } from "./queries";
import {
  all_target_ids,
  apply_browsers_removal,
  apply_quit_answer,
  card_check_state,
  card_subtitle,
  group_targets_by_profile,
  header_subtitle,
  largest_target,
  privacy_text,
  removal_request,
  selected_targets,
  selection_bytes,
  short_browser_name,
  toggle_card,
} from "./rules";
import type { BrowserFamily, BrowserResult, BrowsersScan, TargetKind } from "./schemas";

const FAMILY_ICONS: Record<BrowserFamily, ReactNode> = {
  chromium: <Globe />,
  firefox: <Flame />,
  safari: <Compass />,
};

const KIND_ICONS: Record<TargetKind, ReactNode> = {
  "page-cache": <HardDrive />,
  "compiled-scripts": <FileCode />,
  "gpu-shaders": <Cpu />,
  "service-worker-storage": <AppWindow />,
  "service-worker-scripts": <FileCode />,
  "component-downloads": <Puzzle />,
  "sent-crash-reports": <FileWarning />,
  "startup-cache": <Rocket />,
  thumbnails: <Image />,
  "jump-list-icons": <Zap />,
};

/** Every browser's caches, profile by profile; passwords, history and cookies stay. */
export function BrowsersView() {
  const options = browsers_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const [quitting, set_quitting] = useState<string | null>(null);
  const { exitingIds, exit_rows } = use_row_exit();

  const result = scan.data;
  const largest = useMemo(() => (result ? largest_target(result) : 1), [result]);

  function stored(): BrowsersScan | undefined {
    return client.getQueryData<BrowsersScan>(options.queryKey);
  }

  function review(): void {
    if (!result) return;
    const request = removal_request(result, selected, home);
    open_removal_dialog({
      title: request.title,
      scope: "automated",
      itemCount: request.itemCount,
      candidates: request.candidates,
      ...(request.warning === null ? {} : { warning: request.warning }),
      onComplete: ({ removedIds }) => {
        const data = stored();
        if (!data) return;
        const applied = apply_browsers_removal(data, removedIds);
        exit_rows(applied.goneIds, () => {
          client.setQueryData<BrowsersScan>(options.queryKey, applied.result);
          const present = new Set(all_target_ids(applied.result));
          set_selected((current) => new Set([...current].filter((id) => present.has(id))));
        });
      },
    });
  }

  function quit(browser: BrowserResult): void {
    set_quitting(browser.id);
    const name = short_browser_name(browser.name);
    quit_browser(browser.id)
      .then((answer) => {
        const data = stored();
        if (data) client.setQueryData<BrowsersScan>(options.queryKey, apply_quit_answer(data, answer));
        if (answer.isRunning) {
          toast(`${name} is still open`, { description: "It may be asking you to confirm. Quit it there, then clean." });
        }
      })
      .catch((error: unknown) => toast.error(error_message(error)))
      .finally(() => set_quitting((current) => (current === browser.id ? null : current)));
  }

  function card(browser: BrowserResult): ReactNode {
    const state = card_check_state(browser, selected);
    const name = short_browser_name(browser.name);
    const groups = group_targets_by_profile(browser);
    return (
      <section key={browser.id} aria-label={browser.name} data-row-list className="overflow-hidden rounded-group border border-line bg-content">
        <div className="flex items-center gap-3 px-5 py-3">
          <Checkbox.Root
            aria-label={`Select every ${browser.name} cache`}
            checked={state === "all"}
            indeterminate={state === "some"}
            disabled={browser.targets.length === 0}
            onCheckedChange={() => set_selected((current) => toggle_card(browser, current))}
            className="flex h-4 w-4 shrink-0 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[indeterminate]:border-orange-500 data-[indeterminate]:bg-orange-500 data-[disabled]:opacity-45"
          >
            <Checkbox.Indicator className="text-on-orange">
              {state === "some" ? <Minus className="h-3 w-3" strokeWidth={3} /> : <Check className="h-3 w-3" strokeWidth={3} />}
            </Checkbox.Indicator>
          </Checkbox.Root>
          <IconTile icon={FAMILY_ICONS[browser.family]} tone="blue" />
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-1.5">
              <h2 className="truncate text-[14px] font-semibold">{browser.name}</h2>
              {browser.isRunning && <Badge tone="caution">Running</Badge>}
            </div>
            <p className="text-[12px] text-tertiary">{card_subtitle(browser)}</p>
          </div>
          {browser.isRunning && (
            <Button size="sm" disabled={quitting === browser.id} onClick={() => quit(browser)}>
              {quitting === browser.id ? (
                <>
                  <Spinner className="h-3.5 w-3.5" />
                  Quitting
                </>
              ) : (
                `Quit ${name}`
              )}
            </Button>
          )}
          <span className="figure w-[88px] shrink-0 text-right text-[14px] font-semibold tabular-nums">{format_bytes(browser.totalBytes)}</span>
        </div>
        {!browser.readable && (
          <div className="px-5 pb-3">
            <InfoNotice text={privacy_text(browser)} />
          </div>
        )}
        {groups.map((group) => (
          <div key={group.key} role="group" aria-label={group.heading ?? browser.name}>
            {group.heading !== null && (
              <h3 className="border-t border-line/60 px-5 pt-2.5 pb-1 text-[12px] font-semibold tracking-wide text-tertiary uppercase">{group.heading}</h3>
            )}
            {group.targets.map((target) => (
              <ListRow
                key={target.id}
                name={`${target.label}, ${name}${group.heading === null ? "" : ` ${group.heading}`}`}
                checked={selected.has(target.id)}
                onCheckedChange={() => set_selected((current) => toggle_selected(current, target.id))}
                icon={<IconTile icon={KIND_ICONS[target.kind]} tone="grey" />}
                title={target.label}
                subtitle={target.note}
                bytes={target.bytes}
                ratio={bar_fraction(target.bytes, largest)}
                leaving={exitingIds.has(target.id)}
                trailing={
                  target.paths.length > 0 ? (
                    <Menu.Root>
                      <Menu.Trigger
                        aria-label={`More actions for ${target.label}`}
                        className="flex h-6 w-6 items-center justify-center rounded-inner text-secondary opacity-0 outline-none group-hover:opacity-100 hover:bg-ink-500/15 focus-visible:opacity-100 data-[popup-open]:opacity-100"
                      >
                        <Ellipsis className="h-4 w-4" />
                      </Menu.Trigger>
                      <RowMenuPopup>
                        <RowMenu path={target.paths[0].path} canOpen={false} />
                      </RowMenuPopup>
                    </Menu.Root>
                  ) : undefined
                }
              />
            ))}
          </div>
        ))}
      </section>
    );
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!result) {
    body = <ScanProgressPanel label="Measuring browser caches" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (result.browsers.length === 0) {
    body = <EmptyState icon={<Globe />} title="No browser caches to clear" text="None of your browsers is holding a cache worth clearing." />;
  } else {
    const picked = selected_targets(result, selected);
    body = (
      <div className="relative h-full">
        <div className="h-full space-y-3 overflow-y-auto px-5 pt-3 pb-20">
          <p className="text-[13px] text-secondary">Passwords, history, cookies and bookmarks stay as they are.</p>
          {result.browsers.map(card)}
        </div>
        <SelectionBar
          count={picked.length}
          bytes={selection_bytes(result, selected)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );
  }

  const has_targets = !!result && result.browsers.some((browser) => browser.targets.length > 0);
  return (
    <ViewLayout
      title="Browsers"
      subtitle={header_subtitle(result)}
      actions={
        <>
          {has_targets && (
            <SelectSetButton
              label="Select all"
              tooltip="Every cache below; browsers rebuild all of them"
              onSelect={() => set_selected(new Set(all_target_ids(result)))}
              busy={scan.isFetching}
            />
          )}
          <RescanButton onRescan={scan.rescan} />
        </>
      }
    >
      {body}
    </ViewLayout>
  );
}
