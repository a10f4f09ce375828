#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel {

/// What went wrong, for the page to choose its reaction. The values are fixed: they travel
/// as their text ("permission-denied", ...) and are compared by number in the engine.
enum class CommandErrorKind : std::uint8_t {
    PermissionDenied = 0,
    NotFound = 1,
    ProtectedPath = 2,
    NeedsAdmin = 3,
    Cancelled = 4,
    ToolMissing = 5,
    Io = 6,
    Invalid = 7,
};

/// The wire text of a kind ("permission-denied", "not-found", ...).
[[nodiscard]] std::string_view kind_text(CommandErrorKind kind);

/// The error value of every engine operation and every command. Returned, never thrown.
struct CommandError {
    CommandErrorKind kind = CommandErrorKind::Io;
    /// A finished English sentence for the user, shown unchanged.
    std::string message;

    /// The one rule by which a failed system call becomes an error: "{context}: {strerror}
    /// (os error {errno})", kind "not-found" for ENOENT, "permission-denied" for EACCES and
    /// EPERM, "io" otherwise. `context` is a path (bytes, made lossless-safe here) or a
    /// program name.
    [[nodiscard]] static CommandError from_io(std::string_view context, int error_number);

    /// "{context}: {text}" with kind "io", for failures that carry no error number.
    [[nodiscard]] static CommandError io(std::string_view context, std::string_view text);

    [[nodiscard]] static CommandError cancelled();
    [[nodiscard]] static CommandError invalid(std::string message);

    bool operator==(const CommandError&) const = default;
};

/// The system's own text for an error number: "{strerror} (os error {n})".
[[nodiscard]] std::string os_error_text(int error_number);

template <class T>
using Result = std::expected<T, CommandError>;

/// Returns an empty success for Result<void>.
inline Result<void> ok() {
    return {};
}

}  // namespace vantorel

// Propagates the error of a std::expected (a Result or any other error type the enclosing
// function returns), or yields its value; for an expected of void it yields nothing and is
// used as a statement. Not nested, not inside lambdas; bind inner results to a local first.
#define TRY(expr)                                                   \
    __extension__({                                                 \
        auto&& try_result_ = (expr);                                \
        if (!try_result_) [[unlikely]]                              \
            return std::unexpected(std::move(try_result_).error()); \
        *std::move(try_result_);                                    \
    })
