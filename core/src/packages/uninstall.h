#pragma once
// The command that uninstalls one package through its manager's own tool, and its display
// text for people (POSIX shell quoting). The command is run with its arguments one by one,
// never through a shell.

#include <optional>
#include <string>
#include <string_view>

#include "packages/records.h"

namespace vantorel::packages {

/// The uninstall command of `package` of `manager`, or nothing: the manager has no executable
/// or no command, the package's id has no form its builder takes apart, or a name taken from
/// the id would not reach the tool as a plain name (it begins with "-", so the tool would read
/// it as an option, or holds a control character).
[[nodiscard]] std::optional<RemovalCommand> uninstall_command(const ManagerEntry& manager,
                                                              const PackageEntry& package);

/// `word` as a POSIX shell reads it back unchanged: bare when it is not empty, consists of
/// ASCII letters, digits and "@%+=:,./_-~" only, and does not begin with "~" or "=" (which a
/// shell may expand); else in single quotes, each "'" written as "'\''".
[[nodiscard]] std::string shell_quote(std::string_view word);

/// The program and each argument through `shell_quote`, joined by blanks.
[[nodiscard]] std::string removal_command_text(const RemovalCommand& command);

}  // namespace vantorel::packages
