/*
 * Builds Homebrew's package entries from three `brew` runs: the Cellar and Caskroom folder
 * queries, then `info --json=v2 --installed`. The JSON is read through `Field` lists whose readers
 * write straight into a local record, so each record is complete once `read_object` succeeds.
 * `brew_dependents` must see every formula and cask before any entry is built, because each
 * formula's removability depends on who lists it. Formula entries come first, then casks.
 * `add_cellar_entries` runs last because it matches Cellar folders against the formula entries
 * already built, adding versions, and formulae found only on disk.
 */
#include "packages/list_homebrew.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

#include "base/paths.h"
#include "base/text.h"
#include "packages/listing.h"
#include "platform/env.h"
#include "process/runner.h"

namespace vantorel::packages {

namespace {

using json::Field;
using json::Read;
using json::Value;
using Presence = json::Field::Presence;

// Seconds allowed for `brew --cellar` and `brew --caskroom`; when a query fails, `brew_folder`
// falls back to a path beside the executable instead of failing the listing.
constexpr std::uint64_t kFolderTimeoutSeconds = 15;
// Seconds allowed for the full `info` listing; unlike the folder queries, its failure fails the
// whole Homebrew listing.
constexpr std::uint64_t kInfoTimeoutSeconds = 60;

// A required string member. `out` is captured by reference, so the returned `Field` must not
// outlive the record it fills; every reader below keeps both in the same scope.
Field text_field(std::string_view name, std::string& out) {
    return Field{name, Presence::Required, [&out](const Value& v) -> Read<void> {
                     auto text = json::read_string(v);
                     if (!text) return std::unexpected(std::move(text).error());
                     out = std::move(*text);
                     return {};
                 }};
}

// May be absent, leaving `out` empty. When present, a value that is not a string fails the whole
// record with `read_string`'s error.
Field optional_text_field(std::string_view name, std::optional<std::string>& out) {
    return Field{name, Presence::Optional, [&out](const Value& v) -> Read<void> {
                     auto text = json::read_string(v);
                     if (!text) return std::unexpected(std::move(text).error());
                     out = std::move(*text);
                     return {};
                 }};
}

// Kept as an optional so that a missing flag stays distinguishable from `false`;
// `dependency_names` tests `has_value()` and `formula_entry` tests `== true`.
Field optional_flag_field(std::string_view name, std::optional<bool>& out) {
    return Field{name, Presence::Optional, [&out](const Value& v) -> Read<void> {
                     auto flag = json::read_bool(v);
                     if (!flag) return std::unexpected(std::move(flag).error());
                     out = *flag;
                     return {};
                 }};
}

// A list may be left out but is never null.
Field text_list_field(std::string_view name, std::vector<std::string>& out) {
    // `Defaulted` leaves `out` at its default, an empty list, when the member is missing.
    return Field{name, Presence::Defaulted, [&out](const Value& v) -> Read<void> {
                     auto list = json::read_list<std::string>(v, json::read_string);
                     if (!list) return std::unexpected(std::move(list).error());
                     out = std::move(*list);
                     return {};
                 }};
}

// `element` is a plain function pointer, so the lambda captures it by value while `out` stays a
// reference.
template <class T>
Field record_list_field(std::string_view name, std::vector<T>& out,
                        Read<T> (*element)(const Value&)) {
    return Field{name, Presence::Defaulted, [&out, element](const Value& v) -> Read<void> {
                     auto list = json::read_list<T>(v, element);
                     if (!list) return std::unexpected(std::move(list).error());
                     out = std::move(*list);
                     return {};
                 }};
}

// `declared_directly` is left empty when Homebrew omits it; `dependency_names` only trusts the
// flags when at least one dependency carries one.
Read<BrewKeg::RuntimeDependency> read_runtime_dependency(const Value& value) {
    BrewKeg::RuntimeDependency out;
    const std::array fields{text_field("full_name", out.full_name),
                            optional_flag_field("declared_directly", out.declared_directly)};
    auto read = json::read_object(value, "RuntimeDependency", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// `runtime_dependencies` is optional as a whole, so a keg without the list keeps `nullopt` rather
// than an empty vector.
Read<BrewKeg> read_keg(const Value& value) {
    BrewKeg out;
    const std::array fields{
        text_field("version", out.version),
        optional_flag_field("installed_on_request", out.installed_on_request),
        Field{"runtime_dependencies", Presence::Optional,
              [&out](const Value& v) -> Read<void> {
                  auto list =
                      json::read_list<BrewKeg::RuntimeDependency>(v, read_runtime_dependency);
                  if (!list) return std::unexpected(std::move(list).error());
                  out.runtime_dependencies = std::move(*list);
                  return {};
              }},
    };
    auto read = json::read_object(value, "Keg", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// `installed` may come out empty; such formulae are skipped by `homebrew_entries`, which keeps the
// `installed.back()` in `formula_entry` reachable only with kegs present.
Read<BrewFormula> read_formula(const Value& value) {
    BrewFormula out;
    const std::array fields{
        text_field("name", out.name),
        optional_text_field("full_name", out.full_name),
        text_list_field("dependencies", out.dependencies),
        optional_text_field("linked_keg", out.linked_keg),
        optional_text_field("desc", out.desc),
        record_list_field<BrewKeg>("installed", out.installed, &read_keg),
    };
    auto read = json::read_object(value, "Formula", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Identity reader, so cask artifacts stay as raw JSON for `artifact_path` to inspect.
Read<Value> read_any(const Value& value) {
    return value;
}

// `depends_on` is stored unread because its `formula` member may be a string or an array;
// `cask_formula_names` sorts that out later.
Read<BrewCask> read_cask(const Value& value) {
    BrewCask out;
    const std::array fields{
        text_field("token", out.token),
        optional_text_field("full_token", out.full_token),
        text_list_field("name", out.name),
        optional_text_field("desc", out.desc),
        optional_text_field("installed", out.installed),
        Field{"depends_on", Presence::Defaulted,
              [&out](const Value& v) -> Read<void> {
                  out.depends_on = v;
                  return {};
              }},
        record_list_field<Value>("artifacts", out.artifacts, &read_any),
    };
    auto read = json::read_object(value, "Cask", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Linear search returning the first member with that name, or null. Callers check for an object
// first, so no other kinds of values reach it.
const Value* member(const Value& object, std::string_view name) {
    for (const auto& [key, value] : object.members)
        if (key == name) return &value;
    return nullptr;
}

// `folder` joined with `name`, a name that is itself absolute replacing the folder.
std::string join_or_replace(std::string_view folder, std::string_view name) {
    // For example, folder "/c/foo" with name "1.0" gives "/c/foo/1.0", while name "/x/1.0" gives
    // "/x/1.0" unchanged.
    if (name.starts_with('/')) return std::string(name);
    return join_path(folder, name);
}

// True when the last component of `path` has exactly the extension "app".
bool is_app_path(std::string_view path) {
    // "Foo.app" is true. ".app" is false, since a leading dot is not an extension. "Foo.App" is
    // false, because the comparison is case-sensitive.
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "app";
}

// Searched in this order, and the first key an artifact has decides its kind; only "app" and
// "font" ever yield a path without a target.
constexpr std::array<std::string_view, 16> kArtifactKinds = {
    "app",
    "suite",
    "font",
    "prefpane",
    "qlplugin",
    "mdimporter",
    "dictionary",
    "colorpicker",
    "service",
    "input_method",
    "internet_plugin",
    "audio_unit_plugin",
    "vst_plugin",
    "vst3_plugin",
    "screen_saver",
    "keyboard_layout",
};

// An artifact is an object keyed by its kind. A string `target` wins: "~/X" becomes home joined
// with "X", an absolute target is kept, and anything else gives nothing. Without a target, the
// last name of the first listed string is placed by kind. For example, {"app":["build/Foo.app"]}
// gives "Foo.app" under `system_location("/Applications")`, and {"font":["a/B.ttf"]} gives
// home/Library/Fonts/B.ttf.
std::optional<std::string> artifact_path(const Value& artifact, const std::string& home) {
    if (artifact.kind != Value::Kind::Object) return std::nullopt;
    std::string_view kind;
    const Value* listed = nullptr;
    for (std::string_view candidate : kArtifactKinds) {
        if (const Value* found = member(artifact, candidate)) {
            kind = candidate;
            listed = found;
            break;
        }
    }
    if (listed == nullptr) return std::nullopt;
    if (const Value* target = member(artifact, "target");
        target != nullptr && target->kind == Value::Kind::String) {
        const std::string& text = target->text;
        // Goes through `join_or_replace`, so "~//opt/x" strips to "/opt/x" and replaces home
        // entirely.
        if (text.size() >= 2 && text.starts_with("~/"))
            return join_or_replace(home, std::string_view(text).substr(2));
        // A relative target would be measured against whatever folder this program runs in,
        // so only a target that names its place gives a path.
        if (text.starts_with('/')) return text;
        return std::nullopt;
    }
    if (listed->kind != Value::Kind::Array || listed->elements.empty() ||
        listed->elements.front().kind != Value::Kind::String)
        return std::nullopt;
    const std::string_view name = last_name(listed->elements.front().text);
    if (name.empty()) return std::nullopt;
    if (kind == "font") return join_path(join_path(home, "Library/Fonts"), name);
    if (kind == "app") return join_path(platform::system_location("/Applications"), name);
    return std::nullopt;
}

// The keg whose version is the linked one, else the last; none without kegs.
const BrewKeg* current_keg(const BrewFormula& formula) {
    // With `linked_keg` set but matching no keg's version, this still falls back to the last keg.
    if (formula.installed.empty()) return nullptr;
    if (formula.linked_keg)
        for (const BrewKeg& keg : formula.installed)
            if (keg.version == *formula.linked_keg) return &keg;
    return &formula.installed.back();
}

// Prefers the current keg's runtime list when Homebrew marked which entries were declared
// directly. For example, [a(true), b(false), c(unmarked)] yields only "a". An absent list, an
// empty list, or a list with no marks at all falls back to the formula's declared `dependencies`.
std::vector<std::string> dependency_names(const BrewFormula& formula) {
    const BrewKeg* keg = current_keg(formula);
    if (keg != nullptr && keg->runtime_dependencies) {
        const auto& runtime = *keg->runtime_dependencies;
        const bool marked = std::ranges::any_of(
            runtime, [](const auto& d) { return d.declared_directly.has_value(); });
        if (marked) {
            std::vector<std::string> out;
            for (const auto& dependency : runtime)
                if (dependency.declared_directly == true) out.push_back(dependency.full_name);
            return out;
        }
    }
    return formula.dependencies;
}

// Accepts `depends_on.formula` as one string or an array of strings; non-string elements are
// skipped, and any other shape yields nothing.
std::vector<std::string> cask_formula_names(const BrewCask& cask) {
    std::vector<std::string> out;
    if (cask.depends_on.kind != Value::Kind::Object) return out;
    const Value* formula = member(cask.depends_on, "formula");
    if (formula == nullptr) return out;
    if (formula->kind == Value::Kind::String) {
        out.push_back(formula->text);
    } else if (formula->kind == Value::Kind::Array) {
        for (const Value& element : formula->elements)
            if (element.kind == Value::Kind::String) out.push_back(element.text);
    }
    return out;
}

// Requires at least one keg. The note is chosen in order: dependents first, then several versions
// of a requested formula, then an unrequested formula nobody uses. A requested formula with one
// keg and no dependents gets no note. For example, a requested formula with kegs 1.0 and 2.0 and
// no dependents gets "2 versions installed" and stays removable.
PackageEntry formula_entry(const BrewFormula& formula, const BrewDependents& dependents,
                           const std::string& cellar) {
    std::vector<std::string> needed_by;
    // Looked up by the formula key, the same key `brew_dependents` resolves names to.
    if (auto found = dependents.find(formula_key(formula)); found != dependents.end())
        needed_by.assign(found->second.begin(), found->second.end());
    const bool requested = std::ranges::any_of(
        formula.installed, [](const BrewKeg& keg) { return keg.installed_on_request == true; });
    const std::string folder = join_path(cellar, formula.name);

    PackageEntry entry;
    entry.id = "formula:" + formula_key(formula);
    entry.name = formula.name;
    // The linked version when Homebrew reports one, even if no keg carries it; otherwise the last
    // keg's version.
    entry.version = formula.linked_keg ? formula.linked_keg : formula.installed.back().version;
    entry.path = std::string(folder);
    entry.requested_by = requested ? InstallReason::OnRequest : InstallReason::Dependency;
    entry.dependents = static_cast<std::uint32_t>(needed_by.size());
    entry.removable = needed_by.empty();
    entry.removal = PackageRemoval::Command;
    entry.description = formula.desc;
    if (!needed_by.empty())
        entry.note = fmt::format("Needed by {}", join_names(needed_by));
    else if (requested && formula.installed.size() >= 2)
        entry.note = fmt::format("{} versions installed", formula.installed.size());
    else if (!requested)
        entry.note = "Installed as a dependency; nothing uses it now";
    // Sizes are left at 0 here; only the formula folder is listed in `size_paths`, and it covers
    // every version folder.
    for (const BrewKeg& keg : formula.installed)
        entry.installations.push_back(
            Installation{keg.version, std::string(join_or_replace(folder, keg.version)), 0});
    entry.size_paths = {folder};
    return entry;
}

// The entry points at the first ".app" among the install paths, or at the Caskroom folder when
// none exists. Sizes cover the Caskroom folder plus every install path, so an app outside the
// Caskroom is counted too.
PackageEntry cask_entry(const BrewCask& cask, const std::string& caskroom,
                        const std::string& home) {
    const std::vector<std::string> installs = cask_install_paths(cask.artifacts, home);
    const std::string folder = join_or_replace(caskroom, cask.token);
    PackageEntry entry;
    entry.id = "cask:" + (cask.full_token ? *cask.full_token : cask.token);
    entry.name = cask.name.empty() ? cask.token : cask.name.front();
    entry.version = cask.installed;
    const auto app = std::ranges::find_if(installs, [](const auto& p) { return is_app_path(p); });
    entry.path = std::string(app != installs.end() ? *app : folder);
    entry.removal = PackageRemoval::Command;
    entry.description = cask.desc;
    entry.size_paths = {folder};
    entry.size_paths.insert(entry.size_paths.end(), installs.begin(), installs.end());
    return entry;
}

// Drops `count` trailing components, ignoring trailing slashes and keeping the root. For example,
// "/opt/homebrew/bin/brew" with 2 gives "/opt/homebrew"; "/brew" with 1 gives "/"; a path with no
// slash gives an empty view.
std::string_view strip_components(std::string_view path, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) return {};
        path = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    }
    return path;
}

}  // namespace

// Both top-level lists are `Defaulted`, so output missing "casks" or "formulae" still parses, with
// that list empty.
json::Read<BrewInfo> parse_brew_info(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(std::move(document).error());
    BrewInfo out;
    const std::array fields{
        record_list_field<BrewFormula>("formulae", out.formulae, &read_formula),
        record_list_field<BrewCask>("casks", out.casks, &read_cask),
    };
    auto read = json::read_object(*document, "BrewInfo", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// Returns a reference into `formula`, which must outlive every use of the result.
const std::string& formula_key(const BrewFormula& formula) {
    return formula.full_name ? *formula.full_name : formula.name;
}

// Maps each formula key to the names of the formulae and cask tokens that depend on it. Dependency
// names are resolved through short name to key, and unknown names are kept as written. For
// example, if "b" has full name "t/b", a formula "a" depending on "b" lands under "t/b". When two
// formulae share a short name, the later one's key wins.
BrewDependents brew_dependents(const BrewInfo& info) {
    std::map<std::string, std::string, std::less<>> keys;  // name -> formula key
    for (const BrewFormula& formula : info.formulae)
        keys.insert_or_assign(formula.name, formula_key(formula));
    auto resolve = [&keys](const std::string& name) -> const std::string& {
        auto found = keys.find(name);
        return found == keys.end() ? name : found->second;
    };
    BrewDependents out;
    for (const BrewFormula& formula : info.formulae)
        for (const std::string& name : dependency_names(formula))
            out[resolve(name)].insert(formula.name);
    for (const BrewCask& cask : info.casks)
        for (const std::string& name : cask_formula_names(cask))
            out[resolve(name)].insert(cask.token);
    return out;
}

// Artifacts that give no usable path are skipped; the remaining paths keep the artifacts' order.
std::vector<std::string> cask_install_paths(const std::vector<json::Value>& artifacts,
                                            const std::string& home) {
    std::vector<std::string> out;
    for (const Value& artifact : artifacts)
        if (auto path = artifact_path(artifact, home)) out.push_back(std::move(*path));
    return out;
}

// Formula entries always precede cask entries, which `add_cellar_entries` relies on only through
// the "formula:" id prefix.
std::vector<PackageEntry> homebrew_entries(const BrewInfo& info, const BrewDependents& dependents,
                                           const std::string& cellar, const std::string& caskroom,
                                           const std::string& home) {
    std::vector<PackageEntry> out;
    for (const BrewFormula& formula : info.formulae)
        if (!formula.installed.empty()) out.push_back(formula_entry(formula, dependents, cellar));
    for (const BrewCask& cask : info.casks) out.push_back(cask_entry(cask, caskroom, home));
    return out;
}

// Trusts `brew`'s answer only when the trimmed output is absolute. Otherwise it takes two
// components off the executable path and adds `fallback`, so "/opt/homebrew/bin/brew" gives
// "/opt/homebrew/Cellar". An executable path with fewer than two components gives an empty string.
std::string brew_folder(const std::string& executable, std::string_view flag,
                        std::string_view fallback, const CancelFlag& cancel) {
    auto output = process::run_tool_checked(executable, {std::string(flag)}, kFolderTimeoutSeconds,
                                            cancel, process::OutputForm::Bytes);
    if (output) {
        const std::string_view folder = trim_unicode(*output);
        if (folder.starts_with('/')) return std::string(folder);
    }
    if (path_components(executable).size() < 2) return {};
    return join_path(strip_components(executable, 2), fallback);
}

// A failure to list the Cellar, or any formula folder in it, fails the call, while folders with no
// version subfolder are skipped. Matching against formula entries is exact string equality of
// paths. New entries are gathered in `extra` and appended at the end, so the search covers only
// Homebrew's own entries and `listed` is never invalidated by a growing vector.
Result<void> add_cellar_entries(std::vector<PackageEntry>& entries, const std::string& cellar) {
    const auto formulae = TRY(list_child_dirs(cellar));
    std::vector<PackageEntry> extra;
    for (const std::string& folder : formulae) {
        const auto versions = TRY(list_child_dirs(folder));
        if (versions.empty()) continue;
        const std::string text = std::string(folder);
        auto listed = std::ranges::find_if(entries, [&](const PackageEntry& e) {
            return e.id.starts_with("formula:") && e.path && *e.path == text;
        });
        if (listed != entries.end()) {
            bool added = false;
            for (const std::string& version : versions) {
                const std::string path = std::string(version);
                const bool known = std::ranges::any_of(
                    listed->installations, [&](const Installation& i) { return i.path == path; });
                if (known) continue;
                // A version on disk that Homebrew did not report is recorded under its folder's
                // display name.
                listed->installations.push_back(Installation{path_display_name(version), path, 0});
                added = true;
            }
            // Removing the formula through Homebrew would leave, or fail on, the version it
            // does not know about.
            if (added) {
                listed->removable = false;
                listed->note = std::string(kCellarExtraVersionNote);
            }
            continue;
        }
        PackageEntry entry;
        entry.id = "cellar:" + text;
        entry.name = path_display_name(folder);
        // The version is only named when exactly one version folder exists; with several, the
        // installations list them.
        if (versions.size() == 1) entry.version = path_display_name(versions.front());
        entry.path = text;
        entry.requested_by = InstallReason::Unknown;
        entry.removable = false;
        entry.removal = PackageRemoval::Command;
        entry.note = std::string(kCellarOnlyNote);
        for (const std::string& version : versions)
            entry.installations.push_back(
                Installation{path_display_name(version), std::string(version), 0});
        entry.size_paths = {folder};
        extra.push_back(std::move(entry));
    }
    std::ranges::move(extra, std::back_inserter(entries));
    return {};
}

Result<std::vector<PackageEntry>> list_homebrew(const ManagerEntry& manager,
                                                const ScanContext& context) {
    // Without an executable nothing is run, and the listing fails as a missing tool.
    if (!manager.executable)
        return std::unexpected(
            CommandError{CommandErrorKind::ToolMissing,
                         fmt::format("{} is not installed", display_name(ManagerId::Homebrew))});
    const std::string& brew = *manager.executable;
    // Folder lookups never fail the listing; at worst they yield a guessed or empty folder.
    const std::string cellar = brew_folder(brew, "--cellar", "Cellar", context.cancel);
    const std::string caskroom = brew_folder(brew, "--caskroom", "Caskroom", context.cancel);
    // A failed or cancelled `info` run ends the listing with that run's error.
    const std::string output = TRY(process::run_tool_checked(
        brew, {"info", "--json=v2", "--installed"}, kInfoTimeoutSeconds, context.cancel));
    auto info = parse_brew_info(output);
    if (!info)
        return std::unexpected(
            CommandError::io("Homebrew's package list could not be read", info.error()));
    std::vector<PackageEntry> entries;
    {
        const BrewDependents dependents = brew_dependents(*info);
        entries = homebrew_entries(*info, dependents, cellar, caskroom, context.home);
    }
    // Runs after the entries exist, since extra versions are attached to the matching formula
    // entries.
    TRY(add_cellar_entries(entries, cellar));
    return entries;
}

}  // namespace vantorel::packages
