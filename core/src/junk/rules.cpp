/*
 * Looks up rows of the compiled rule table and turns its enums into the words the page sends.
 * `find_junk_rule` walks `kJunkRules` in order, and `rule_paths` copies the rule's patterns out of
 * `kJunkPaths` in table order, so callers get a vector they own. The text functions map each
 * enumerator to a fixed lower-case word.
 */
#include "junk/rules.h"

namespace vantorel::junk {

const JunkRule* find_junk_rule(std::string_view id) {
    for (const JunkRule& rule : kJunkRules)
        if (rule.id == id) return &rule;
    return nullptr;
}

std::string_view rule_description(const JunkRule& rule, const platform::PlatformWords& words) {
    // Only the screenshot rule takes its text from `words`, because its description names the
    // system's screenshot folder; every other rule uses its own table text.
    return rule.measure == JunkMeasure::Screenshots ? words.screenshots_rule : rule.description;
}

std::vector<JunkPath> rule_paths(const JunkRule& rule) {
    std::vector<JunkPath> paths;
    for (const JunkPath& path : kJunkPaths)
        if (path.rule == rule.id) paths.push_back(path);
    return paths;
}

std::string_view group_text(JunkGroup group) {
    switch (group) {
        case JunkGroup::Developer:
            return "developer";
        case JunkGroup::System:
            return "system";
        case JunkGroup::Media:
            return "media";
        case JunkGroup::DownloadsLike:
            return "downloads-like";
    }
    // Reached only by a value outside the four enumerators, which then reads as the first heading.
    return "developer";
}

std::string_view risk_text(Risk risk) {
    // Every value other than `Safe` reads "review".
    return risk == Risk::Safe ? "safe" : "review";
}

std::string_view kind_text(JunkRuleKind kind) {
    switch (kind) {
        case JunkRuleKind::Paths:
            return "paths";
        case JunkRuleKind::Command:
            return "command";
        case JunkRuleKind::Trash:
            return "trash";
    }
    return "paths";
}

}  // namespace vantorel::junk
