import { WORDS } from "@platform-words";
import { Menu } from "@base-ui/react/menu";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  Boxes,
  ChevronRight,
  Code,
  Container,
  Ellipsis,
  Globe,
  Hammer,
  Image,
  Mail,
  MessageSquare,
  Package,
  Smartphone,
  Sparkles,
} from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { count_noun } from "../../lib/format";
import { system_queries, use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, Button, IconTile, InfoNotice, Tooltip } from "../../frame/controls";
import { RescanButton, SelectSetButton } from "../../frame/header_actions";
import { ListRow } from "../../frame/ListRow";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { open_removal_dialog, publish_removal } from "../../frame/removal_store";
import { use_row_exit } from "../../frame/row_exit";
import { RowMenu, RowMenuPopup } from "../../frame/RowMenu";
import { bar_fraction } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { TrashCard } from "../../frame/TrashCard";
import { JunkActionDialog } from "./JunkActionDialog";
import { junk_queries, refresh_after_junk_action, run_junk_action } from "./queries";
import {
  apply_action_answer,
  apply_junk_removal,
  header_subtitle,
  item_subtitle,
  junk_removal_candidates,
  privacy_text,
  removal_title,
  rule_check_state,
  safe_selection,
  sections,
  selection_bytes,
  selection_count,
  shown_rules,
  toggle_rule,
  toggle_selected_item,
} from "./rules";
import type { JunkRuleResult, JunkScanResult } from "./schemas";

const ICONS: Record<string, ReactNode> = {
  "xcode-derived-data": <Hammer />,
  "xcode-archives": <Hammer />,
  "xcode-previews": <Hammer />,
  "xcode-device-support": <Smartphone />,
  "simulator-caches": <Smartphone />,
  "simulators-unavailable": <Smartphone />,
  "ios-updates": <Smartphone />,
  "ios-backups": <Smartphone />,
  docker: <Container />,
  "mail-downloads": <Mail />,
  "old-screenshots": <Image />,
  "slack-caches": <MessageSquare />,
  "discord-caches": <MessageSquare />,
  "teams-caches": <MessageSquare />,
  "playwright-browsers": <Globe />,
  "puppeteer-browsers": <Globe />,
  "vscode-caches": <Code />,
  "cursor-caches": <Code />,
  "gradle-cache": <Boxes />,
  "cargo-cache": <Boxes />,
  "go-modules": <Boxes />,
};

function rule_icon(id: string): ReactNode {
  return <IconTile icon={ICONS[id] ?? (id.includes("cache") || id.includes("store") ? <Package /> : <Sparkles />)} tone="blue" />;
}

/** The known clutter: developer tools' caches, Xcode and device data, chat caches, old
 *  screenshots and the Trash. */
export function JunkView() {
  const options = junk_queries.scan();
  const scan = use_scan_query(options);
  const trash = useQuery(system_queries.trash());
  const client = useQueryClient();
  const home = use_home_folder();
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const [expanded, set_expanded] = useState<ReadonlySet<string>>(() => new Set());
  const [action_rule, set_action_rule] = useState<JunkRuleResult | null>(null);
  const { exitingIds, exit_rows } = use_row_exit();

  const rules = useMemo(() => (scan.data ? shown_rules(scan.data, trash.data) : null), [scan.data, trash.data]);
  const safe = useMemo(() => (rules ? safe_selection(rules) : new Set<string>()), [rules]);
  const largest = rules ? Math.max(0, ...rules.map((rule) => rule.totalBytes)) : 0;

  function stored(): JunkScanResult | undefined {
    return client.getQueryData<JunkScanResult>(options.queryKey);
  }

  function review(): void {
    if (!rules) return;
    const candidates = junk_removal_candidates(rules, selected, home);
    open_removal_dialog({
      title: removal_title(candidates.length),
      scope: "automated",
      itemNoun: "item",
      candidates,
      onComplete: ({ removedIds }) => {
        const data = stored();
        if (!data) return;
        const { result, goneIds } = apply_junk_removal(data, removedIds);
        exit_rows(goneIds, () => {
          client.setQueryData<JunkScanResult>(options.queryKey, result);
          set_selected((current) => new Set([...current].filter((id) => !removedIds.includes(id))));
        });
      },
    });
  }

  function toggle_expanded(id: string): void {
    set_expanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  function rule_rows(rule: JunkRuleResult): ReactNode {
    const state = rule_check_state(rule, selected);
    const open = expanded.has(rule.id);
    const item_largest = Math.max(0, ...rule.items.map((item) => item.bytes));
    const paths_rule = rule.kind === "paths";
    return (
      <div key={rule.id}>
        <ListRow
          name={rule.title}
          checked={state === "all"}
          indeterminate={state === "some"}
          onCheckedChange={() => set_selected((current) => toggle_rule(rule, current))}
          selectable={paths_rule}
          accessory={
            rule.items.length > 0 ? (
              <button
                type="button"
                aria-label={`${open ? "Hide" : "Show"} ${rule.title} items`}
                aria-expanded={open}
                onClick={(event) => {
                  event.preventDefault();
                  toggle_expanded(rule.id);
                }}
                className="flex h-5 w-5 items-center justify-center rounded-inner text-secondary hover:bg-ink-500/15"
              >
                <ChevronRight aria-hidden className={`h-3.5 w-3.5 transition-transform ${open ? "rotate-90" : ""}`} />
              </button>
            ) : (
              <span aria-hidden className="h-5 w-5" />
            )
          }
          icon={rule_icon(rule.id)}
          title={rule.title}
          badges={rule.risk === "review" ? <Badge tone="caution">Review</Badge> : undefined}
          subtitle={rule.description}
          wrapSubtitle
          meta={
            rule.action ? (
              <Tooltip content={`Runs ${rule.action.command}`}>
                <Button
                  size="sm"
                  onClick={(event) => {
                    event.preventDefault();
                    set_action_rule(rule);
                  }}
                >
                  {rule.action.label}
                </Button>
              </Tooltip>
            ) : (
              count_noun(rule.items.length, "item")
            )
          }
          bytes={rule.totalBytes}
          ratio={bar_fraction(rule.totalBytes, largest)}
          leaving={exitingIds.has(rule.id)}
        />
        {open && rule.note && <p className="border-b border-line/60 py-1.5 pr-5 pl-12 text-[12px] text-secondary">{rule.note}</p>}
        {open &&
          rule.items.map((item) => {
            const can_select = paths_rule && item.path !== null;
            return (
              <ListRow
                key={item.id}
                inset
                name={item.name}
                checked={can_select && selected.has(item.id)}
                onCheckedChange={() => set_selected((current) => toggle_selected_item(current, item.id))}
                selectable={can_select}
                icon={null}
                title={item.name}
                subtitle={item_subtitle(item, home)}
                bytes={item.bytes}
                ratio={bar_fraction(item.bytes, item_largest)}
                leaving={exitingIds.has(item.id)}
                trailing={
                  item.path ? (
                    <Menu.Root>
                      <Menu.Trigger
                        aria-label={`More actions for ${item.name}`}
                        className="flex h-6 w-6 items-center justify-center rounded-inner text-secondary opacity-0 outline-none group-hover:opacity-100 hover:bg-ink-500/15 focus-visible:opacity-100 data-[popup-open]:opacity-100"
                      >
                        <Ellipsis className="h-4 w-4" />
                      </Menu.Trigger>
                      <RowMenuPopup>
                        <RowMenu path={item.path} />
                      </RowMenuPopup>
                    </Menu.Root>
                  ) : undefined
                }
              />
            );
          })}
      </div>
    );
  }

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!scan.data || !rules) {
    body = <ScanProgressPanel label="Looking for known clutter" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (rules.length === 0) {
    body = (
      <EmptyState
        icon={<Sparkles />}
        title="No junk found"
        text={WORDS.no_junk}
      />
    );
  } else {
    body = (
      <div className="relative h-full">
        <div className="h-full overflow-y-auto pb-20" data-row-list>
          {scan.data.unreadable > 0 && (
            <div className="px-5 pt-3">
              <InfoNotice text={privacy_text(scan.data.unreadable)} />
            </div>
          )}
          {sections(rules).map((section) => {
            const listed = section.rules.filter((rule) => rule.kind !== "trash");
            const has_trash = section.rules.some((rule) => rule.kind === "trash");
            return (
              <section key={section.group} aria-label={section.heading}>
                <h2 className="px-5 pt-4 pb-1.5 text-[12px] font-semibold tracking-wide text-tertiary uppercase">
                  {section.heading}
                </h2>
                {listed.map(rule_rows)}
                {has_trash && (
                  <div className={`px-5 ${listed.length > 0 ? "pt-3" : ""}`}>
                    <TrashCard />
                  </div>
                )}
              </section>
            );
          })}
        </div>
        <SelectionBar
          count={selection_count(rules, selected)}
          bytes={selection_bytes(rules, selected)}
          onReview={review}
          onClear={() => set_selected(new Set())}
        />
      </div>
    );
  }

  return (
    <ViewLayout
      title="Junk"
      subtitle={header_subtitle(rules)}
      actions={
        <>
          {safe.size > 0 && (
            <SelectSetButton
              label="Select safe"
              tooltip="Everything marked safe: it rebuilds or downloads again on its own"
              onSelect={() => set_selected(new Set(safe))}
              busy={scan.isFetching}
            />
          )}
          <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
        </>
      }
    >
      {body}
      {action_rule && (
        <JunkActionDialog
          rule={action_rule}
          run={run_junk_action}
          onAnswer={(answer, freed) => {
            const data = stored();
            if (data) client.setQueryData<JunkScanResult>(options.queryKey, apply_action_answer(data, answer));
            if (freed > 0) publish_removal({ removed: [], failed: [], freedBytes: freed, trashedBytes: 0 });
          }}
          onSettled={() => refresh_after_junk_action(client, action_rule.id)}
          onClose={() => set_action_rule(null)}
        />
      )}
    </ViewLayout>
  );
}
