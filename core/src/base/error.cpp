/*
 * Turns error kinds into their wire text and builds the engine's error values. from_io maps a
 * failed system call's errno to a kind and a message; io and invalid wrap text the caller already
 * has; cancelled gives the fixed cancel error. The context (a path or program name) passes through
 * lossy_utf8, so invalid bytes in it show as replacement characters.
 */
#include "base/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel {

std::string_view kind_text(CommandErrorKind kind) {
    switch (kind) {
        case CommandErrorKind::PermissionDenied:
            return "permission-denied";
        case CommandErrorKind::NotFound:
            return "not-found";
        case CommandErrorKind::ProtectedPath:
            return "protected-path";
        case CommandErrorKind::NeedsAdmin:
            return "needs-admin";
        case CommandErrorKind::Cancelled:
            return "cancelled";
        case CommandErrorKind::ToolMissing:
            return "tool-missing";
        case CommandErrorKind::Io:
            return "io";
        case CommandErrorKind::Invalid:
            return "invalid";
    }
    // Reached only for a number outside the eight enumerators, which the switch does not cover;
    // such a kind reads as "io".
    return "io";
}

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

CommandError CommandError::from_io(std::string_view context, int error_number) {
    CommandErrorKind kind = CommandErrorKind::Io;
    // EPERM counts with EACCES as permission-denied, and every other number stays "io"; for
    // example, errno ENOENT on "/x" gives "not-found" with "/x: " followed by the strerror text
    // and "(os error N)".
    if (error_number == ENOENT) kind = CommandErrorKind::NotFound;
    if (error_number == EACCES || error_number == EPERM) kind = CommandErrorKind::PermissionDenied;
    return {kind, fmt::format("{}: {}", lossy_utf8(context), os_error_text(error_number))};
}

CommandError CommandError::io(std::string_view context, std::string_view text) {
    return {CommandErrorKind::Io, fmt::format("{}: {}", lossy_utf8(context), text)};
}

CommandError CommandError::cancelled() {
    return {CommandErrorKind::Cancelled, "Cancelled"};
}

CommandError CommandError::invalid(std::string message) {
    return {CommandErrorKind::Invalid, std::move(message)};
}

}  // namespace vantorel
