// The Junk view's rules over a scan result: the rules shown (the Trash from its live summary),
// selection, removal candidates, the result after a removal or a cleanup command, and texts.
import { WORDS } from "@platform-words";
import { count_noun, format_bytes, format_date, tilde_path } from "../../lib/format";
import type { TrashSummary } from "../../lib/schemas";
import type { RemovalCandidate } from "../../frame/removal_store";
import type { Selection } from "../../frame/selection";
import type { JunkActionResult, JunkGroup, JunkItem, JunkRuleResult, JunkScanResult } from "./schemas";

export const SECTIONS: readonly { group: JunkGroup; heading: string }[] = [
  { group: "developer", heading: "Developer" },
  { group: "system", heading: "System" },
  { group: "media", heading: "Media" },
  { group: "downloads-like", heading: "Other" },
];

/** The scan's rules with the Trash corrected by the live summary: a readable, empty Trash
 *  leaves, a readable one shows the summary's size, an unreadable one keeps the scan's. */
export function shown_rules(result: JunkScanResult, trash: TrashSummary | undefined): JunkRuleResult[] {
  if (!trash || !trash.readable) return result.rules;
  return result.rules.flatMap((rule) => {
    if (rule.kind !== "trash") return [rule];
    if (trash.bytes === 0) return [];
    return [{ ...rule, totalBytes: trash.bytes }];
  });
}

export function total_bytes(rules: readonly JunkRuleResult[]): number {
  return rules.reduce((sum, rule) => sum + rule.totalBytes, 0);
}

export function header_subtitle(rules: readonly JunkRuleResult[] | null): string {
  if (!rules) return WORDS.junk_subtitle;
  return `${format_bytes(total_bytes(rules))} in ${count_noun(rules.length, "kind")} of clutter`;
}

/** The sections in group order, each with its rules in the result's order. */
export function sections(rules: readonly JunkRuleResult[]) {
  return SECTIONS.map((section) => ({ ...section, rules: rules.filter((rule) => rule.group === section.group) })).filter(
    (section) => section.rules.length > 0,
  );
}

/** Items the user may tick: those with a path, of rules removed item by item. */
export function selectable_items(rule: JunkRuleResult): JunkItem[] {
  return rule.kind === "paths" ? rule.items.filter((item) => item.path !== null) : [];
}

/** Everything "Select safe" takes: the selectable items of safe rules. */
export function safe_selection(rules: readonly JunkRuleResult[]): Set<string> {
  return new Set(rules.filter((rule) => rule.risk === "safe").flatMap((rule) => selectable_items(rule).map((i) => i.id)));
}

export function rule_check_state(rule: JunkRuleResult, selected: Selection): "none" | "some" | "all" {
  const ids = selectable_items(rule).map((item) => item.id);
  const count = ids.filter((id) => selected.has(id)).length;
  if (count === 0) return "none";
  return count === ids.length ? "all" : "some";
}

/** Selects all of the rule's selectable items, or clears them when all were selected. */
export function toggle_rule(rule: JunkRuleResult, selected: Selection): Set<string> {
  const ids = selectable_items(rule).map((item) => item.id);
  const next = new Set(selected);
  if (rule_check_state(rule, selected) === "all") for (const id of ids) next.delete(id);
  else for (const id of ids) next.add(id);
  return next;
}

interface Chosen {
  rule: JunkRuleResult;
  item: JunkItem & { path: string };
}

function chosen_items(rules: readonly JunkRuleResult[], selected: Selection): Chosen[] {
  return rules.flatMap((rule) =>
    selectable_items(rule)
      .filter((item) => selected.has(item.id))
      .map((item) => ({ rule, item: item as JunkItem & { path: string } })),
  );
}

export function selection_bytes(rules: readonly JunkRuleResult[], selected: Selection): number {
  return chosen_items(rules, selected).reduce((sum, c) => sum + c.item.bytes, 0);
}

export function selection_count(rules: readonly JunkRuleResult[], selected: Selection): number {
  return chosen_items(rules, selected).length;
}

export function junk_removal_candidates(
  rules: readonly JunkRuleResult[],
  selected: Selection,
  home: string | undefined,
): RemovalCandidate[] {
  return chosen_items(rules, selected).map(({ rule, item }) => ({
    id: item.id,
    path: item.path,
    name: item.name,
    bytes: item.bytes,
    method: rule.removal,
    detail: `${rule.title} · ${tilde_path(item.path, home)}`,
  }));
}

export function removal_title(count: number): string {
  return `Remove ${count_noun(count, "item")}`;
}

/** The result after a removal: "paths" rules lose the removed items (a rule left without items
 *  disappears), other rules stay; `goneIds` are the removed items and the vanished rules. */
export function apply_junk_removal(
  result: JunkScanResult,
  removedIds: readonly string[],
): { result: JunkScanResult; goneIds: string[] } {
  const removed = new Set(removedIds);
  const goneIds: string[] = [];
  const rules = result.rules.flatMap((rule) => {
    if (rule.kind !== "paths") return [rule];
    const items = rule.items.filter((item) => !removed.has(item.id));
    if (items.length === rule.items.length) return [rule];
    goneIds.push(...rule.items.filter((item) => removed.has(item.id)).map((item) => item.id));
    if (items.length === 0) {
      goneIds.push(rule.id);
      return [];
    }
    return [{ ...rule, items, totalBytes: items.reduce((sum, item) => sum + item.bytes, 0) }];
  });
  return { result: { ...result, rules, totalBytes: total_bytes(rules) }, goneIds };
}

/** What a cleanup command freed: the rule's size before minus its size now, never below 0;
 *  nothing when the rule could not be measured again. */
export function action_freed(before: JunkRuleResult, answer: JunkActionResult): number {
  if (!answer.measured) return 0;
  return Math.max(0, before.totalBytes - (answer.rule?.totalBytes ?? 0));
}

/** The result after a cleanup command's answer: the rule replaced by its new measurement, or
 *  dropped when it now finds nothing; kept as it was when it could not be measured again. */
export function apply_action_answer(result: JunkScanResult, answer: JunkActionResult): JunkScanResult {
  if (!answer.measured) return result;
  const rules = result.rules.flatMap((rule) => {
    if (rule.id !== answer.ruleId) return [rule];
    return answer.rule ? [answer.rule] : [];
  });
  return { ...result, rules, totalBytes: total_bytes(rules) };
}

export function freed_text(freed: number): string {
  return freed > 0 ? `${format_bytes(freed)} freed` : "Nothing more to free";
}

export function remaining_text(answer: JunkActionResult): string {
  if (!answer.measured) return "It could not be measured again just now.";
  if (!answer.rule) return "Measured again just now: nothing is left.";
  return `${format_bytes(answer.rule.totalBytes)} is still here, measured again just now.`;
}

/** Said before a developer tool's cleanup runs while "Always use the Trash" is on: the tool
 *  removes what it clears itself, so none of it can go to the Trash. */
export function trash_bypass_text(command: string): string {
  const tool = command.split(" ")[0] || "The tool";
  return `“Always use the Trash” does not apply here: ${tool} deletes what it clears for good, without the Trash.`;
}

export function privacy_text(unreadable: number): string {
  return WORDS.junk_unreadable(unreadable);
}

/** An item's second line: its detail and date, else its path from "~". */
export function item_subtitle(item: JunkItem, home: string | undefined): string {
  const parts = [item.detail, item.modifiedAt ? format_date(item.modifiedAt) : null].filter(
    (part): part is string => part !== null && part !== "",
  );
  if (parts.length > 0) return parts.join(" · ");
  return item.path ? tilde_path(item.path, home) : "";
}

/** The view's figures for the sidebar and the Overview, from the unadjusted result: the safe
 *  rules' bytes and items, and those items that have a path. */
export function junk_view_summary(result: JunkScanResult) {
  const safe = result.rules.filter((rule) => rule.risk === "safe");
  return {
    bytes: total_bytes(safe),
    count: safe.reduce((sum, rule) => sum + rule.items.length, 0),
    items: safe.flatMap((rule) =>
      rule.items.flatMap((item) => (item.path ? [{ path: item.path, bytes: item.bytes }] : [])),
    ),
  };
}

export function toggle_selected_item(selected: Selection, id: string): Set<string> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}
