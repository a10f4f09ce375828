#include "lib/args.h"

#include <fmt/format.h>

#include "lib/json_read.h"
#include "lib/wire.h"

namespace vantorel::app {

struct Args::Parsed {
    Json object;
    DuplicateKeys duplicates;
};

Args::Args(std::string command, std::string_view json_text, bool bytes_payload)
    : command_(std::move(command)),
      bytes_payload_(bytes_payload),
      parsed_(std::make_unique<Parsed>()) {
    if (bytes_payload_) return;
    parsed_->object = Json::parse(json_text, nullptr, false);
    if (parsed_->object.is_discarded() || !parsed_->object.is_object()) {
        parsed_->object = Json::object();
        return;
    }
    parsed_->duplicates = find_duplicate_keys(json_text);
}

Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

ArgError Args::error(std::string_view key, std::string_view message) const {
    return {fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message)};
}

ArgResult<const Json*> Args::member(std::string_view key) const {
    if (bytes_payload_)
        return std::unexpected(error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                             "payload",
                             command_, key)));
    const auto it = parsed_->object.find(key);
    if (it == parsed_->object.end())
        return std::unexpected(
            error(key, fmt::format("command {} missing required key {}", command_, key)));
    return &*it;
}

const std::string* Args::duplicate_in(std::string_view key) const {
    const auto it = parsed_->duplicates.find(fmt::format("/{}", key));
    return it == parsed_->duplicates.end() ? nullptr : &it->second;
}

namespace {

// Reads member `key` with `reader`, wording a failure as the argument error.
template <class Reader>
auto read_member(const Args& args, std::string_view key, Reader reader)
    -> ArgResult<typename decltype(reader(std::declval<const Json&>()))::value_type> {
    auto member = args.member(key);
    if (!member) return std::unexpected(member.error());
    auto value = reader(**member);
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
    return read_member(*this, key, deserialize_removal_items);
}

ArgResult<RemovalScope> Args::removal_scope(std::string_view key) const {
    return read_member(*this, key, read_removal_scope);
}

ArgResult<std::size_t> Args::variant(std::string_view key,
                                     std::span<const std::string_view> names) const {
    return read_member(*this, key, [&](const Json& value) { return read_variant(value, names); });
}

ArgResult<RecordValues> Args::record(std::string_view key, std::string_view struct_name,
                                     std::span<const FieldSpec> fields) const {
    const std::string* duplicate = duplicate_in(key);
    return read_member(*this, key, [&](const Json& value) {
        return read_record(value, struct_name, fields, duplicate);
    });
}

}  // namespace vantorel::app
