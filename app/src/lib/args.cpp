/*
 * Turns the page's call messages and argument objects into shared `ParsedArgs` in one pass, then
 * lets each command read typed members through `Args`. The outcome of `parse_checked` decides
 * whether the object is kept, refused as too deep, or left empty. `Args` pairs the shared
 * `ParsedArgs` with the command name. Every typed reader goes through `member` and `read_member`,
 * so each failure is worded by `error` with the key and the command. A bytes payload makes every
 * key fail, and a null `ParsedArgs` falls back to one shared empty object.
 */
#include "lib/args.h"

#include <fmt/format.h>

#include "lib/json_read.h"
#include "lib/wire.h"

namespace vantorel::app {
namespace {

// One static empty object shared by every `Args` built without arguments, so `parsed_` is never
// null.
const std::shared_ptr<const ParsedArgs>& no_args() {
    static const auto empty = std::make_shared<const ParsedArgs>();
    return empty;
}

// The refusal of arguments that went past the nesting bound, naming the argument under which
// that happened when there is one.
ParsedArgs::Refusal too_deep(const std::vector<std::string>& path, std::size_t argument_level) {
    // The path entry at `argument_level` names the offending argument. It is index 0 for a bare
    // arguments object and index 1 for a full message, whose path starts with "args". A shorter
    // path gives an empty key, which `error` leaves out of the wording.
    return {path.size() > argument_level ? path[argument_level] : std::string(),
            too_deep_message()};
}

}  // namespace

std::shared_ptr<const ParsedArgs> parse_args(std::string_view json_text) {
    auto parsed = parse_checked(json_text);
    auto args = std::make_shared<ParsedArgs>();
    // A too-deep object keeps nothing except the refusal. Text that is not an object also leaves
    // `object` empty, so every key then reads as missing.
    if (parsed.outcome == ParsedJson::Outcome::TooDeep) {
        args->refused = too_deep(parsed.deep_path, 0);
    } else if (parsed.value.is_object()) {
        args->object = std::move(parsed.value);
        args->duplicates = std::move(parsed.duplicates);
    }
    return args;
}

std::shared_ptr<const ParsedArgs> bytes_payload_args() {
    auto args = std::make_shared<ParsedArgs>();
    args->bytes_payload = true;
    return args;
}

std::optional<CallMessage> parse_call_message(std::string_view text) {
    auto parsed = parse_checked(text);
    if (parsed.outcome == ParsedJson::Outcome::Malformed || !parsed.value.is_object())
        return std::nullopt;
    // Too deep is answered only inside `args`, where the command can be told; the members
    // before it are complete, the ones after it were never read.
    const bool too_deep_in_args = parsed.outcome == ParsedJson::Outcome::TooDeep &&
                                  parsed.deep_path.size() > 1 && parsed.deep_path[0] == "args";
    if (parsed.outcome == ParsedJson::Outcome::TooDeep && !too_deep_in_args) return std::nullopt;

    CallMessage message;
    auto& envelope = parsed.value;
    if (const auto it = envelope.find("key"); it != envelope.end() && it->is_string())
        message.key = it->get<std::string>();
    // Only an unsigned integer counts; a negative or fractional id reads as absent.
    if (const auto it = envelope.find("id"); it != envelope.end() && it->is_number_unsigned())
        message.id = it->get<std::uint64_t>();
    if (const auto it = envelope.find("cmd"); it != envelope.end() && it->is_string())
        message.cmd = it->get<std::string>();
    auto args = std::make_shared<ParsedArgs>();
    // The check above required more than one path entry, so index 1 exists here.
    if (too_deep_in_args) {
        args->refused = too_deep(parsed.deep_path, 1);
    } else if (const auto it = envelope.find("args"); it != envelope.end() && it->is_object()) {
        // Moving keeps each object's member table where it is, so the notes of repeated
        // names still point at the right objects.
        args->object = std::move(*it);
        args->duplicates = std::move(parsed.duplicates);
    }
    message.args = std::move(args);
    return message;
}

// A null `parsed` is replaced by the shared empty object.
Args::Args(std::string command, std::shared_ptr<const ParsedArgs> parsed)
    : command_(std::move(command)), parsed_(parsed ? std::move(parsed) : no_args()) {}

std::optional<ArgError> Args::refusal() const {
    if (!parsed_->refused) return std::nullopt;
    return error(parsed_->refused->key, parsed_->refused->message);
}

ArgError Args::error(std::string_view key, std::string_view message) const {
    // An empty key gives the keyless wording, used when a refusal's path named no argument.
    if (key.empty()) return {fmt::format("invalid args for command `{}`: {}", command_, message)};
    return {fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message)};
}

ArgResult<const Json*> Args::member(std::string_view key) const {
    // Checked before the lookup, so a bytes payload reports itself rather than a missing key.
    if (parsed_->bytes_payload)
        return std::unexpected(error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                             "payload",
                             command_, key)));
    const auto it = parsed_->object.find(key);
    if (it == parsed_->object.end())
        return std::unexpected(
            error(key, fmt::format("command {} missing required key {}", command_, key)));
    // Points into `parsed_->object`; the pointer stays valid as long as this `Args` holds its
    // `ParsedArgs`.
    return &*it;
}

namespace {

// Reads member `key` with `reader`, wording a failure as the argument error.
template <class Reader>
auto read_member(const Args& args, std::string_view key, Reader reader)
    -> ArgResult<typename decltype(reader(std::declval<const Json&>()))::value_type> {
    // A missing-key error passes through `TRY` unchanged; only reader messages are reworded below
    // with key and command.
    const Json* member = TRY(args.member(key));
    auto value = reader(*member);
    if (!value) return std::unexpected(args.error(key, value.error()));
    return std::move(*value);
}

}  // namespace

ArgResult<std::string> Args::text(std::string_view key) const {
    return read_member(*this, key, read_text);
}

ArgResult<std::uint32_t> Args::number(std::string_view key) const {
    return read_member(*this, key, read_u32);
}

ArgResult<std::vector<std::string>> Args::text_list(std::string_view key) const {
    return read_member(*this, key, read_text_list);
}

ArgResult<std::vector<RemovalItem>> Args::removal_items(std::string_view key) const {
    // Hands the repeated-name notes from parsing to the removal-item reader.
    return read_member(*this, key, [&](const Json& value) {
        return deserialize_removal_items(value, parsed_->duplicates);
    });
}

ArgResult<RemovalScope> Args::removal_scope(std::string_view key) const {
    return read_member(*this, key, read_removal_scope);
}

ArgResult<std::size_t> Args::variant(std::string_view key,
                                     std::span<const std::string_view> names) const {
    return read_member(*this, key, [&](const Json& value) { return read_variant(value, names); });
}

}  // namespace vantorel::app
