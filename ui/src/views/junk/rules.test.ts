import { WORDS } from "@platform-words";
import { describe, expect, it } from "vitest";
import {
  action_freed,
  apply_action_answer,
  apply_junk_removal,
  header_subtitle,
  item_subtitle,
  junk_removal_candidates,
  junk_view_summary,
  privacy_text,
  remaining_text,
  freed_text,
  rule_check_state,
  safe_selection,
  sections,
  shown_rules,
  toggle_rule,
} from "./rules";
import { junk_sample } from "./sample";
import { JunkActionResultSchema, JunkScanResultSchema, type JunkItem, type JunkRuleResult, type JunkScanResult } from "./schemas";

const HOME = "/Users/robin";

function item(id: string, bytes: number, partial: Partial<JunkItem> = {}): JunkItem {
  return { id, path: id, name: id.slice(id.lastIndexOf("/") + 1), detail: null, bytes, modifiedAt: null, ...partial };
}

function rule(id: string, partial: Partial<JunkRuleResult> = {}): JunkRuleResult {
  const items = partial.items ?? [];
  return {
    id,
    title: id,
    description: "",
    group: "developer",
    risk: "safe",
    removal: "delete",
    kind: "paths",
    action: null,
    note: null,
    ...partial,
    items,
    totalBytes: partial.totalBytes ?? items.reduce((sum, i) => sum + i.bytes, 0),
  };
}

function result(rules: JunkRuleResult[], unreadable = 0): JunkScanResult {
  return { rules, totalBytes: rules.reduce((sum, r) => sum + r.totalBytes, 0), unreadable };
}

const npm = rule("npm-cache", { items: [item(`${HOME}/.npm/_cacache`, 300), item(`${HOME}/.npm/_npx`, 100)] });
const brew = rule("homebrew", {
  kind: "command",
  items: [item("/opt/homebrew/Cellar/node/24", 50)],
  action: { command: "brew cleanup --prune=all", label: "Clean up" },
});
const backups = rule("ios-backups", { group: "media", risk: "review", removal: "trash", items: [item(`${HOME}/B/1`, 900)] });
const trash = rule("trash", { group: "system", kind: "trash", totalBytes: 70, risk: "review" });

describe("shown_rules", () => {
  it.each([
    ["before the summary answers", undefined, 70],
    ["readable with bytes", { path: "/t", bytes: 123, items: 2, readable: true }, 123],
    ["unreadable keeps the scan's figure", { path: "/t", bytes: 0, items: 0, readable: false }, 70],
    ["readable and empty drops it", { path: "/t", bytes: 0, items: 0, readable: true }, null],
  ])("the Trash %s", (_, summary, bytes) => {
    const shown = shown_rules(result([npm, trash]), summary);
    const found = shown.find((r) => r.kind === "trash");
    expect(found?.totalBytes ?? null).toBe(bytes);
    expect(shown[0]).toBe(npm);
  });

  it("a result holding only an empty readable Trash shows nothing", () => {
    expect(shown_rules(result([trash]), { path: "/t", bytes: 0, items: 0, readable: true })).toEqual([]);
  });
});

describe("header_subtitle and sections", () => {
  it("counts kinds of the shown rules, Trash included", () => {
    expect(header_subtitle(null)).toBe(WORDS.junk_subtitle);
    expect(header_subtitle([npm, trash])).toBe("470 bytes in 2 kinds of clutter");
  });
  it("orders sections by group with their headings and skips empty groups", () => {
    const chat = rule("slack-caches", { group: "downloads-like", items: [item("/s", 5)] });
    expect(sections([chat, backups, npm]).map((s) => [s.heading, s.rules.map((r) => r.id)])).toEqual([
      ["Developer", ["npm-cache"]],
      ["Media", ["ios-backups"]],
      ["Other", ["slack-caches"]],
    ]);
  });
});

describe("selection", () => {
  it("Select safe takes safe paths items only, never command or trash rules", () => {
    const no_path = rule("docker-like", { items: [item("docker/images", 5, { path: null })] });
    expect([...safe_selection([npm, brew, backups, trash, no_path])]).toEqual([`${HOME}/.npm/_cacache`, `${HOME}/.npm/_npx`]);
  });

  it("a rule's checkbox selects all, then clears all", () => {
    const none = new Set<string>();
    expect(rule_check_state(npm, none)).toBe("none");
    const some = new Set([`${HOME}/.npm/_npx`]);
    expect(rule_check_state(npm, some)).toBe("some");
    const all = toggle_rule(npm, some);
    expect(rule_check_state(npm, all)).toBe("all");
    expect(rule_check_state(npm, toggle_rule(npm, all))).toBe("none");
    expect(rule_check_state(brew, new Set(["/opt/homebrew/Cellar/node/24"]))).toBe("none");
  });

  it("candidates carry the rule's method and a detail with the title and ~ path", () => {
    const candidates = junk_removal_candidates([npm, backups], new Set([`${HOME}/.npm/_npx`, `${HOME}/B/1`]), HOME);
    expect(candidates).toEqual([
      { id: `${HOME}/.npm/_npx`, path: `${HOME}/.npm/_npx`, name: "_npx", bytes: 100, method: "delete", detail: "npm-cache · ~/.npm/_npx" },
      { id: `${HOME}/B/1`, path: `${HOME}/B/1`, name: "1", bytes: 900, method: "trash", detail: "ios-backups · ~/B/1" },
    ]);
  });
});

describe("apply_junk_removal", () => {
  it("drops removed items, recomputes totals and lets emptied rules vanish", () => {
    const before = result([npm, brew, backups]);
    const { result: after, goneIds } = apply_junk_removal(before, [`${HOME}/.npm/_npx`, `${HOME}/B/1`, "/opt/homebrew/Cellar/node/24"]);
    expect(goneIds).toEqual([`${HOME}/.npm/_npx`, `${HOME}/B/1`, "ios-backups"]);
    expect(after.rules.map((r) => [r.id, r.totalBytes])).toEqual([
      ["npm-cache", 300],
      ["homebrew", 50],
    ]);
    expect(after.totalBytes).toBe(350);
  });
});

describe("cleanup command answers", () => {
  const answer = (rule_after: JunkRuleResult | null, measured = true) => ({
    ruleId: "homebrew",
    success: true,
    output: "",
    rule: rule_after,
    measured,
  });

  it.each([
    ["nothing left", answer(null), 50, "50 bytes freed", "Measured again just now: nothing is left."],
    ["some left", answer({ ...brew, totalBytes: 20 }), 30, "30 bytes freed", "20 bytes is still here, measured again just now."],
    ["grew meanwhile", answer({ ...brew, totalBytes: 80 }), 0, "Nothing more to free", "80 bytes is still here, measured again just now."],
    ["not measured", answer(null, false), 0, "Nothing more to free", "It could not be measured again just now."],
  ])("%s", (_, a, freed, freed_line, remaining) => {
    expect(action_freed(brew, a)).toBe(freed);
    expect(freed_text(freed)).toBe(freed_line);
    expect(remaining_text(a)).toBe(remaining);
  });

  it("replaces or drops the rule, and keeps it when it could not be measured", () => {
    const before = result([npm, brew]);
    expect(apply_action_answer(before, answer(null)).rules.map((r) => r.id)).toEqual(["npm-cache"]);
    expect(apply_action_answer(before, answer(null)).totalBytes).toBe(400);
    expect(apply_action_answer(before, answer({ ...brew, totalBytes: 20 })).totalBytes).toBe(420);
    expect(apply_action_answer(before, answer(null, false))).toBe(before);
  });
});

describe("texts", () => {
  it.each([
    [item(`${HOME}/a`, 1, { detail: "Shared by every project" }), "Shared by every project"],
    [item(`${HOME}/Library/x`, 1), "~/Library/x"],
    [item("docker/images", 1, { path: null }), ""],
  ])("item subtitle of %j", (i, text) => expect(item_subtitle(i, HOME)).toBe(text));

  it("a date joins the detail", () => {
    expect(item_subtitle(item("/a", 1, { detail: "Old version", modifiedAt: "2024-05-01T09:30:00+00:00" }), HOME)).toMatch(
      /^Old version · \S/,
    );
  });

  it("privacy notice counts locations", () => {
    expect(privacy_text(1)).toBe(WORDS.junk_unreadable(1));
  });
});

describe("junk_view_summary", () => {
  it("sums safe rules and hands on their items with a path", () => {
    expect(junk_view_summary(result([npm, brew, backups, trash]))).toEqual({
      bytes: 450,
      count: 3,
      items: [
        { path: `${HOME}/.npm/_cacache`, bytes: 300 },
        { path: `${HOME}/.npm/_npx`, bytes: 100 },
        { path: "/opt/homebrew/Cellar/node/24", bytes: 50 },
      ],
    });
  });
});

describe("schemas", () => {
  it("the preview sample and an action answer parse", () => {
    expect(JunkScanResultSchema.safeParse(junk_sample()).success).toBe(true);
    expect(JunkActionResultSchema.safeParse({ ruleId: "x", success: true, output: "", rule: null }).success).toBe(false);
  });
});
