// The Browsers view's rules over a scan result: names, groups of targets by profile, the card's
// selection, the removal request, the result after a removal or a quit, and the header texts.
import { WORDS } from "@platform-words";
import { count_noun, format_bytes, tilde_path } from "../../lib/format";
import type { FoundRecord } from "../../lib/found";
import { apply_removed_parts, quit_first_warning, removal_candidates } from "../../frame/cleanup";
import type { RemovalCandidate } from "../../frame/removal_store";
import type { Selection } from "../../frame/selection";
import type { BrowserQuit, BrowserResult, BrowserTarget, BrowsersScan } from "./schemas";

export const BEFORE_RESULT_SUBTITLE = WORDS.overview_browsers;

/** The name without a leading "Google " or "Microsoft ": Chrome, Edge. */
export function short_browser_name(name: string): string {
  return name.replace(/^(Google|Microsoft) /, "");
}

export function header_subtitle(result: BrowsersScan | undefined): string {
  if (!result) return BEFORE_RESULT_SUBTITLE;
  return `${format_bytes(result.totalBytes)} of caches in ${count_noun(result.browsers.length, "browser")}`;
}

/** Under the card's name: the profiles when more than one, then the caches. */
export function card_subtitle(browser: BrowserResult): string {
  const caches = count_noun(browser.targets.length, "cache");
  return browser.profiles.length > 1 ? `${count_noun(browser.profiles.length, "profile")} · ${caches}` : caches;
}

export function privacy_text(browser: BrowserResult): string {
  return WORDS.browser_unreadable(short_browser_name(browser.name));
}

/** The profile a target's rows and candidates name. */
export function profile_label(browser: BrowserResult, target: BrowserTarget): string {
  if (target.profile === null) return browser.profiles.length > 0 ? "All profiles" : browser.name;
  return browser.profiles.find((profile) => profile.id === target.profile)?.name ?? target.profile;
}

export interface TargetGroup {
  key: string;
  heading: string | null;
  targets: BrowserTarget[];
}

function largest_first(targets: BrowserTarget[]): BrowserTarget[] {
  return [...targets].sort((a, b) => b.bytes - a.bytes);
}

/** One group per listed profile with targets, in profile order, then the rest (no profile, or
 *  one the browser does not list), headed "All profiles" only after profile groups. */
export function group_targets_by_profile(browser: BrowserResult): TargetGroup[] {
  const listed = new Set(browser.profiles.map((profile) => profile.id));
  const groups: TargetGroup[] = [];
  for (const profile of browser.profiles) {
    const targets = browser.targets.filter((target) => target.profile === profile.id);
    if (targets.length > 0) groups.push({ key: `profile:${profile.id}`, heading: profile.name, targets: largest_first(targets) });
  }
  const rest = browser.targets.filter((target) => target.profile === null || !listed.has(target.profile));
  if (rest.length > 0) {
    groups.push({ key: "rest", heading: groups.length > 0 ? "All profiles" : null, targets: largest_first(rest) });
  }
  return groups;
}

/** The largest target over all browsers, at least 1. */
export function largest_target(result: BrowsersScan): number {
  let most = 1;
  for (const browser of result.browsers) for (const target of browser.targets) most = Math.max(most, target.bytes);
  return most;
}

export function all_target_ids(result: BrowsersScan): string[] {
  return result.browsers.flatMap((browser) => browser.targets.map((target) => target.id));
}

export function card_check_state(browser: BrowserResult, selected: Selection): "none" | "some" | "all" {
  const count = browser.targets.filter((target) => selected.has(target.id)).length;
  if (count === 0) return "none";
  return count === browser.targets.length ? "all" : "some";
}

/** Deselects all of the browser's targets when all were selected, else selects all of them. */
export function toggle_card(browser: BrowserResult, selected: Selection): Set<string> {
  const next = new Set(selected);
  const all = card_check_state(browser, selected) === "all";
  for (const target of browser.targets) {
    if (all) next.delete(target.id);
    else next.add(target.id);
  }
  return next;
}

export function selected_targets(result: BrowsersScan, selected: Selection): { browser: BrowserResult; target: BrowserTarget }[] {
  return result.browsers.flatMap((browser) =>
    browser.targets.filter((target) => selected.has(target.id)).map((target) => ({ browser, target })),
  );
}

export function selection_bytes(result: BrowsersScan, selected: Selection): number {
  return selected_targets(result, selected).reduce((sum, { target }) => sum + target.bytes, 0);
}

export interface BrowsersRemovalRequest {
  title: string;
  /** The selected targets, as the selection bar counts them: a target of several folders is
   *  one item, while the dialog lists each of its folders. */
  itemCount: number;
  candidates: RemovalCandidate[];
  warning: string | null;
}

/** What "Review" hands to the removal dialog: one candidate per path of every selected target,
 *  browser by browser, and the warning naming the running browsers among them. */
export function removal_request(result: BrowsersScan, selected: Selection, home: string | null | undefined): BrowsersRemovalRequest {
  const picked = selected_targets(result, selected);
  const candidates = removal_candidates(
    picked.map(({ browser, target }) => ({
      name: `${short_browser_name(browser.name)} · ${target.label}`,
      method: target.removal,
      parts: target.paths,
      detail: (part) => `${profile_label(browser, target)} · ${tilde_path(part.path, home)}`,
    })),
  );
  const running = result.browsers.filter(
    (browser) => browser.isRunning && browser.targets.some((target) => selected.has(target.id)),
  );
  return {
    title: `Clear ${count_noun(picked.length, "browser cache")}`,
    itemCount: picked.length,
    candidates,
    warning: quit_first_warning(running.map((browser) => short_browser_name(browser.name))),
  };
}

/** The result after `removedIds` (paths) went: targets lose their removed paths or leave, a
 *  browser left without targets leaves unless it is unreadable, totals are summed again. */
export function apply_browsers_removal(result: BrowsersScan, removedIds: readonly string[]): { result: BrowsersScan; goneIds: string[] } {
  const removed = new Set(removedIds);
  const goneIds: string[] = [];
  const browsers: BrowserResult[] = [];
  for (const browser of result.browsers) {
    const applied = apply_removed_parts(browser.targets, removed, {
      id: (target) => target.id,
      parts: (target) => target.paths,
      with_parts: (target, paths, bytes) => ({ ...target, paths, bytes }),
    });
    goneIds.push(...applied.goneIds);
    if (applied.rows.length === 0 && browser.readable) continue;
    const totalBytes = applied.rows.reduce((sum, target) => sum + target.bytes, 0);
    browsers.push({ ...browser, targets: applied.rows, totalBytes });
  }
  return { result: { browsers, totalBytes: browsers.reduce((sum, browser) => sum + browser.totalBytes, 0) }, goneIds };
}

/** The result with the quit answer's running state. */
export function apply_quit_answer(result: BrowsersScan, answer: BrowserQuit): BrowsersScan {
  return {
    ...result,
    browsers: result.browsers.map((browser) =>
      browser.id === answer.browserId ? { ...browser, isRunning: answer.isRunning } : browser,
    ),
  };
}

/** The sidebar's and the Overview's figures: every target with all of its paths. */
export function browsers_view_summary(result: BrowsersScan): FoundRecord {
  const targets = result.browsers.flatMap((browser) => browser.targets);
  return { bytes: result.totalBytes, count: targets.length, items: targets.flatMap((target) => target.paths) };
}
