// The decoding table of every record of lib/record.h: one row per member (wire name, whether
// the page may leave it out, and the struct member it fills, whose type gives its kind).

#include <fmt/format.h>

#include <array>
#include <type_traits>

#include "lib/args.h"
#include "lib/json_read.h"
#include "lib/record.h"
#include "lib/wire.h"

namespace vantorel::app {
namespace {

/// Whether the page may leave a member out.
enum class Presence : std::uint8_t {
    Required,  // missing: "missing field `{}`"
    Optional,  // absent, or null in the object form: left empty
    Nullable,  // as Optional, and null is also accepted in the array form
};

/// One member of a record: its wire name, its presence, and the reader that fills it (given
/// the repeated names of the whole document, for the records inside it).
template <class R>
struct MemberRow {
    // The key in the object form; kName plus this name appear in the error messages.
    std::string_view name;
    Presence presence;
    // A plain function pointer, filled by a lambda without captures, so every row of a table has
    // the same type and the tables can be constexpr arrays.
    ReadResult (*read)(const Json&, const DuplicateKeys&, R&);
};

// Readers by the type of the member they fill.
template <class T>
ReadResult assign(T& out, Read<T> value) {
    // Shared step of every reader: the member is written only when the read succeeded.
    out = TRY(std::move(value));
    return {};
}
ReadResult read_into(const Json& value, const DuplicateKeys&, std::string& out) {
    return assign(out, read_text(value));
}
ReadResult read_into(const Json& value, const DuplicateKeys&, bool& out) {
    return assign(out, read_bool(value));
}
ReadResult read_into(const Json& value, const DuplicateKeys&, std::uint32_t& out) {
    return assign(out, read_u32(value));
}
ReadResult read_into(const Json& value, const DuplicateKeys&, std::uint64_t& out) {
    return assign(out, read_u64(value));
}
ReadResult read_into(const Json& value, const DuplicateKeys&, std::vector<std::string>& out) {
    return assign(out, read_text_list(value));
}
// Removal items are records themselves, so the repeated-name map is passed on to check the objects
// nested inside.
ReadResult read_into(const Json& value, const DuplicateKeys& duplicates,
                     std::vector<RemovalItem>& out) {
    return assign(out, deserialize_removal_items(value, duplicates));
}
// Any enum is read by its wire names, through read_choice.
template <class Enum>
requires std::is_enum_v<Enum> ReadResult read_into(const Json& value, const DuplicateKeys&,
                                                   Enum& out) {
    return assign(out, read_choice<Enum>(value));
}
// Fills an optional by reading its inner type. Null is not accepted here; read_record skips a null
// before calling when the row's presence allows it.
template <class T>
ReadResult read_into(const Json& value, const DuplicateKeys& duplicates, std::optional<T>& out) {
    T inner{};
    TRY(read_into(value, duplicates, inner));
    out = std::move(inner);
    return {};
}

// Tells whether a member's type is a std::optional, which decides its default presence.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Splits a pointer to member into the record it belongs to and the member's type, so member<&R::x>
// needs no other template arguments.
template <auto Ptr>
struct MemberOf;
template <class R, class T, T R::*Ptr>
struct MemberOf<Ptr> {
    using Record = R;
    using Type = T;
};

/// A row for the struct member `Ptr`: required unless its type is std::optional.
template <auto Ptr>
constexpr MemberRow<typename MemberOf<Ptr>::Record> member(std::string_view name) {
    using R = typename MemberOf<Ptr>::Record;
    using T = typename MemberOf<Ptr>::Type;
    // The presence follows from the type: a std::optional member is Optional, any other is
    // Required.
    return {name, kIsOptional<T> ? Presence::Optional : Presence::Required,
            [](const Json& value, const DuplicateKeys& duplicates, R& record) {
                return read_into(value, duplicates, record.*Ptr);
            }};
}

/// An optional member that the array form may also give as null.
template <auto Ptr>
constexpr MemberRow<typename MemberOf<Ptr>::Record> nullable(std::string_view name) {
    // Only members that can stay empty may accept null.
    static_assert(kIsOptional<typename MemberOf<Ptr>::Type>);
    auto row = member<Ptr>(name);
    row.presence = Presence::Nullable;
    return row;
}

/// The name and members of each record, members in the order of the array form.
template <class R>
struct RecordTable;

// The order of kMembers is also the order of the array form: ["/a", "trash"] fills path then
// method.
template <>
struct RecordTable<RemovalItem> {
    using R = RemovalItem;
    static constexpr std::string_view kName = "RemovalItem";
    static constexpr std::array kMembers = {
        member<&R::path>("path"),
        member<&R::method>("method"),
    };
};

template <>
struct RecordTable<AppUninstallRequest> {
    using R = AppUninstallRequest;
    // The same name as PackageUninstallRequest's table, so both give the same text in length and
    // type errors.
    static constexpr std::string_view kName = "UninstallRequest";
    static constexpr std::array kMembers = {
        member<&R::app_path>("appPath"),
        nullable<&R::bundle_id>("bundleId"),
        nullable<&R::homebrew_token>("homebrewToken"),
        member<&R::related>("related"),
    };
};

template <>
struct RecordTable<PackageUninstallRequest> {
    using R = PackageUninstallRequest;
    static constexpr std::string_view kName = "UninstallRequest";
    static constexpr std::array kMembers = {
        member<&R::manager_id>("managerId"),
        member<&R::package_id>("packageId"),
    };
};

template <>
struct RecordTable<ManagerRemovalRequest> {
    using R = ManagerRemovalRequest;
    static constexpr std::string_view kName = "ManagerRemovalRequest";
    static constexpr std::array kMembers = {
        member<&R::manager_id>("managerId"),
        member<&R::fingerprint>("fingerprint"),
    };
};

template <>
struct RecordTable<StaleOptions> {
    using R = StaleOptions;
    static constexpr std::string_view kName = "StaleOptions";
    static constexpr std::array kMembers = {
        member<&R::months>("months"),
        member<&R::min_bytes>("minBytes"),
    };
};

template <>
struct RecordTable<ProjectsOptions> {
    using R = ProjectsOptions;
    static constexpr std::string_view kName = "ProjectsOptions";
    static constexpr std::array kMembers = {
        member<&R::roots>("roots"),
    };
};

template <>
struct RecordTable<ArchiveEstimateRequest> {
    using R = ArchiveEstimateRequest;
    static constexpr std::string_view kName = "EstimateRequest";
    static constexpr std::array kMembers = {
        member<&R::source>("source"),
        member<&R::exclude_rebuildable>("excludeRebuildable"),
        nullable<&R::destination_dir>("destinationDir"),
    };
};

template <>
struct RecordTable<ArchiveCreateRequest> {
    using R = ArchiveCreateRequest;
    static constexpr std::string_view kName = "ArchiveRequest";
    static constexpr std::array kMembers = {
        member<&R::source>("source"),
        member<&R::destination_dir>("destinationDir"),
        member<&R::file_name>("fileName"),
        member<&R::exclude_rebuildable>("excludeRebuildable"),
        member<&R::level>("level"),
        member<&R::verify>("verify"),
        member<&R::trash_source_after>("trashSourceAfter"),
    };
};

// In the array form, the four required members come first and createdAt last, so an array of four
// or five elements is accepted.
template <>
struct RecordTable<DockerRemoveRequest> {
    using R = DockerRemoveRequest;
    static constexpr std::string_view kName = "RemoveRequest";
    static constexpr std::array kMembers = {
        member<&R::context>("context"),        member<&R::kind>("kind"),
        member<&R::engine_id>("engineId"),     member<&R::item_id>("itemId"),
        nullable<&R::created_at>("createdAt"),
    };
};

}  // namespace

template <class R>
Read<R> read_record(const Json& value, const DuplicateKeys& duplicates) {
    const auto& members = RecordTable<R>::kMembers;
    // Members left unread keep these defaults: an empty optional, or for example Homebrew for
    // manager_id.
    R out{};
    if (value.is_object()) {
        // A member given twice is refused; a repeated name the record does not know is
        // ignored like any unknown member.
        if (const auto it = duplicates.find(&value.get_ref<const Json::object_t&>());
            it != duplicates.end()) {
            // Only a name that the table knows is refused; any other repeat is ignored like an
            // unknown member.
            for (const auto& repeated : it->second)
                for (const auto& row : members)
                    if (row.name == repeated)
                        return std::unexpected(fmt::format("duplicate field `{}`", repeated));
        }
        // Only the table's names are looked up, so members the record does not know are ignored.
        for (const auto& row : members) {
            const auto it = value.find(row.name);
            if (it == value.end()) {
                if (row.presence == Presence::Required)
                    return std::unexpected(fmt::format("missing field `{}`", row.name));
                continue;
            }
            // In the object form, null counts as absent for both Optional and Nullable members.
            if (row.presence != Presence::Required && it->is_null()) continue;
            TRY(row.read(*it, duplicates, out));
        }
        return out;
    }
    if (value.is_array()) {
        // `required` is one past the last Required row: 1 for AppUninstallRequest and
        // ArchiveEstimateRequest, 3 for ArchiveCreateRequest. Shorter arrays fail, while the
        // message gives the full member count.
        std::size_t required = 0;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].presence == Presence::Required) required = i + 1;
        if (value.size() < required)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                            RecordTable<R>::kName, members.size()));
        if (value.size() > members.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        // Elements past the end of a shorter array leave their members empty.
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Only a Nullable row skips a null here; an Optional row passes the null to its
            // reader, which refuses it.
            if (members[i].presence == Presence::Nullable && value[i].is_null()) continue;
            TRY(members[i].read(value[i], duplicates, out));
        }
        return out;
    }
    // Neither an object nor an array: the error names the record expected.
    return std::unexpected(invalid_type(value, fmt::format("struct {}", RecordTable<R>::kName)));
}

template <class R>
ArgResult<R> Args::record(std::string_view key) const {
    // The lookup's own error for a missing key is returned as it is; a failed decode is worded
    // with the key at 1006.
    const Json* found = TRY(member(key));
    auto value = read_record<R>(*found, parsed_->duplicates);
    if (!value) return std::unexpected(error(key, value.error()));
    return std::move(*value);
}

// RemovalItem gets only read_record, not Args::record.
template Read<RemovalItem> read_record<RemovalItem>(const Json&, const DuplicateKeys&);

// Explicit instantiations for each record, so other files can call these templates, which are
// defined only here.
#define VANTOREL_RECORD(R)                                              \
    template Read<R> read_record<R>(const Json&, const DuplicateKeys&); \
    template ArgResult<R> Args::record<R>(std::string_view) const;
VANTOREL_RECORD(AppUninstallRequest)
VANTOREL_RECORD(PackageUninstallRequest)
VANTOREL_RECORD(ManagerRemovalRequest)
VANTOREL_RECORD(StaleOptions)
VANTOREL_RECORD(ProjectsOptions)
VANTOREL_RECORD(ArchiveEstimateRequest)
VANTOREL_RECORD(ArchiveCreateRequest)
VANTOREL_RECORD(DockerRemoveRequest)
#undef VANTOREL_RECORD

}  // namespace vantorel::app
