/*
 * Turns the JSON that "xcrun simctl runtime list -j" prints into package entries, one per
 * simulator runtime. list_simulators runs the tool and hands its output to
 * parse_simulator_runtimes, which wraps any reading error as an io CommandError. read_runtimes
 * parses the document and reads each member into a Runtime record with read_runtime. It gathers
 * the records in a map keyed by member name, then turns each one into an entry through
 * runtime_entry. Each field table binds a JSON key to a lambda that writes straight into the
 * record being built, so a table must not outlive that record.
 */
#include "packages/list_simulators.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <string>

#include "json/read.h"
#include "platform/env.h"
#include "process/runner.h"

namespace vantorel::packages {

namespace {

using json::Field;
using json::Read;
using json::Value;
using Presence = json::Field::Presence;

// Time limit for the simctl run, in seconds; it is passed to run_tool_checked together with the
// scan's cancel handle.
constexpr std::uint64_t kListTimeoutSeconds = 60;

// One runtime as the tool reports it. Only identifier is required; deletable stays false when its
// key is left out.
struct Runtime {
    std::string identifier;
    std::optional<std::string> version;
    std::optional<std::string> build;
    bool deletable = false;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> platform_identifier;
    std::optional<std::string> runtime_identifier;
    std::optional<std::string> runtime_bundle_path;
    std::optional<std::string> path;
    std::optional<std::string> last_used_at;
};

// On failure the reader's error is passed up and out keeps its old value.
Read<void> store_text(const Value& v, std::string& out) {
    auto text = json::read_string(v);
    if (!text) return std::unexpected(std::move(text).error());
    out = std::move(*text);
    return {};
}

// The lambda captures out by reference, so the returned Field is usable only while that optional
// lives. The text is read into a local and assigned only on success, so a non-string value leaves
// out empty.
Field optional_text(std::string_view name, std::optional<std::string>& out) {
    return Field{name, Presence::Optional, [&out](const Value& v) -> Read<void> {
                     std::string text;
                     auto read = store_text(v, text);
                     if (read) out = std::move(text);
                     return read;
                 }};
}

// The table's lambdas fill out in place, and out is returned only after read_object succeeds.
Read<Runtime> read_runtime(const Value& value) {
    Runtime out;
    const std::array fields{
        Field{"identifier", Presence::Required,
              [&out](const Value& v) { return store_text(v, out.identifier); }},
        optional_text("version", out.version),
        optional_text("build", out.build),
        // Left out means not deletable; null is no answer at all.
        Field{"deletable", Presence::Defaulted,
              [&out](const Value& v) -> Read<void> {
                  auto flag = json::read_bool(v);
                  if (!flag) return std::unexpected(std::move(flag).error());
                  out.deletable = *flag;
                  return {};
              }},
        Field{"sizeBytes", Presence::Optional,
              [&out](const Value& v) -> Read<void> {
                  auto size = json::read_u64(v);
                  if (!size) return std::unexpected(std::move(size).error());
                  out.size_bytes = *size;
                  return {};
              }},
        optional_text("platformIdentifier", out.platform_identifier),
        optional_text("runtimeIdentifier", out.runtime_identifier),
        optional_text("runtimeBundlePath", out.runtime_bundle_path),
        optional_text("path", out.path),
        optional_text("lastUsedAt", out.last_used_at),
    };
    // "Runtime" is the type name the reader uses in its error text.
    auto read = json::read_object(value, "Runtime", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

// The platform identifier is tried first against the four suffixes. Otherwise the last
// dot-separated part of the runtime identifier is taken and cut at its first hyphen: for example,
// "a.b.iOS-17-2" gives "iOS-17-2", which gives "iOS".
std::string platform_word(const Runtime& runtime) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSuffixes{{
        {"iphonesimulator", "iOS"},
        {"appletvsimulator", "tvOS"},
        {"watchsimulator", "watchOS"},
        {"xrsimulator", "visionOS"},
    }};
    if (runtime.platform_identifier)
        for (const auto& [suffix, word] : kSuffixes)
            if (runtime.platform_identifier->ends_with(suffix)) return std::string(word);
    if (runtime.runtime_identifier) {
        std::string_view last = *runtime.runtime_identifier;
        // rfind finds the last dot, so only the final segment is kept; without any dot the whole
        // identifier is the segment.
        if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos)
            last.remove_prefix(dot + 1);
        // find returns npos when there is no hyphen, and substr(0, npos) then keeps the whole
        // segment.
        return std::string(last.substr(0, last.find('-')));
    }
    // Nothing names the platform; the name then reads "Simulator Simulator".
    return "Simulator";
}

// Takes the record by value so its strings can be moved into the entry. A missing size becomes 0
// bytes, and the bundle path wins over the plain path when both are present.
PackageEntry runtime_entry(Runtime runtime) {
    PackageEntry entry;
    entry.name = fmt::format("{} Simulator", platform_word(runtime));
    entry.id = std::move(runtime.identifier);
    entry.version = std::move(runtime.version);
    entry.bytes = runtime.size_bytes.value_or(0);
    entry.path = runtime.runtime_bundle_path ? std::move(runtime.runtime_bundle_path)
                                             : std::move(runtime.path);
    entry.kind = ItemKind::Runtime;
    entry.requested_by = InstallReason::OnRequest;
    entry.removable = runtime.deletable;
    entry.removal = PackageRemoval::Command;
    entry.last_used_at = std::move(runtime.last_used_at);
    if (runtime.build) entry.description = fmt::format("Build {}", *runtime.build);
    // The note goes with removable being false, since both come from deletable.
    if (!runtime.deletable) entry.note = "Comes with Xcode";
    return entry;
}

// The top level must be a JSON object. Any member that fails to read aborts the whole list rather
// than being skipped.
Read<std::vector<PackageEntry>> read_runtimes(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(std::move(document).error());
    if (document->kind != Value::Kind::Object)
        return std::unexpected(json::invalid_type(*document, "a map"));
    std::map<std::string, Runtime> runtimes;  // ordered by key; a repeated key replaces
    for (const auto& [key, value] : document->members) {
        auto runtime = read_runtime(value);
        if (!runtime) return std::unexpected(std::move(runtime).error());
        runtimes.insert_or_assign(key, std::move(*runtime));
    }
    std::vector<PackageEntry> out;
    out.reserve(runtimes.size());
    // Entries come out in the map's key order, not in the document's order.
    for (auto& [key, runtime] : runtimes) out.push_back(runtime_entry(std::move(runtime)));
    return out;
}

}  // namespace

Result<std::vector<PackageEntry>> parse_simulator_runtimes(std::string_view text) {
    auto entries = read_runtimes(text);
    if (!entries)
        return std::unexpected(
            CommandError::io("The simulator runtime list could not be read", entries.error()));
    return std::move(*entries);
}

// The manager entry is not used; the tool is always the platform's fixed xcrun. TRY returns early
// with the run's error.
Result<std::vector<PackageEntry>> list_simulators(const ManagerEntry&, const ScanContext& context) {
    const std::string output = TRY(process::run_tool_checked(
        platform::system_tool_path(platform::SystemTool::Xcrun),
        {"simctl", "runtime", "list", "-j"}, kListTimeoutSeconds, context.cancel));
    return parse_simulator_runtimes(output);
}

}  // namespace vantorel::packages
