/*
 * Turns one package entry into the argument list its manager's tool takes to remove it, and
 * renders such a command as text a POSIX shell reads back unchanged. uninstall_command picks the
 * verb for each manager and cuts the package name out of the id where the id carries a prefix or a
 * version. It passes every name drawn from the id to command, which refuses the whole command when
 * any one of them is not a plain word. removal_command_text joins the shell_quote form of the
 * program and of each argument.
 */
#include "packages/uninstall.h"

#include <algorithm>
#include <initializer_list>

#include "base/text.h"

namespace vantorel::packages {

namespace {

// The characters shell_quote may leave unquoted; every other byte, any byte of 0x80 or above
// included, forces quotes.
bool is_safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-~").find(c) != std::string_view::npos;
}

// A name taken from an id reaches the tool as a plain word: one beginning with "-" would be
// read as an option, and a control character has no place in a package name.
bool plain_name(std::string_view name) {
    // An empty name is refused as well, so an id such as "formula:" yields no command.
    if (name.empty() || name.front() == '-') return false;
    return std::ranges::none_of(name, [](char c) {
        // The cast keeps UTF-8 bytes of 0x80 and above from reading as negative and being taken
        // for control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The names are checked apart from the arguments because options such as "-g" must pass while a
// name may not begin with "-". Every name is checked before anything is built. The arguments are
// copied into owned strings because they view `id` and literals.
std::optional<RemovalCommand> command(const ManagerEntry& manager,
                                      std::initializer_list<std::string_view> arguments,
                                      std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (!plain_name(name)) return std::nullopt;
    RemovalCommand out;
    // Dereferenced without a check: uninstall_command returns before any call here when the
    // manager has no executable.
    out.program = *manager.executable;
    for (std::string_view argument : arguments) out.arguments.emplace_back(argument);
    return out;
}

// "cask:firefox" with prefix "cask:" gives "firefox". An id without the prefix gives nothing,
// which the callers turn into no command.
std::optional<std::string_view> after_prefix(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return std::nullopt;
    return id.substr(prefix.size());
}

}  // namespace

std::optional<RemovalCommand> uninstall_command(const ManagerEntry& manager,
                                                const PackageEntry& package) {
    using enum ManagerId;
    const std::string_view id = package.id;
    // pnpm's store copies and kept packages are told apart before the executable is needed.
    if (manager.id == Pnpm && (!package.removable || id.starts_with("store:"))) return std::nullopt;
    if (!manager.executable) return std::nullopt;
    switch (manager.id) {
        case Homebrew:
            if (auto name = after_prefix(id, "formula:"))
                return command(manager, {"uninstall", "--formula", *name}, {*name});
            if (auto name = after_prefix(id, "cask:"))
                return command(manager, {"uninstall", "--cask", *name}, {*name});
            return std::nullopt;
        case Npm:
            // The whole id is the name, so an id beginning with "-" gives no command for npm.
            return command(manager, {"uninstall", "-g", id}, {id});
        case Pnpm:
            return command(manager, {"remove", "-g", id}, {id});
        case Yarn:
            return command(manager, {"global", "remove", id}, {id});
        case Bun:
            return command(manager, {"remove", "-g", id}, {id});
        case Uv:
            if (auto name = after_prefix(id, "tool:"))
                return command(manager, {"tool", "uninstall", *name}, {*name});
            return std::nullopt;
        case Pip:
            // Only packages whose removal kind is Command get a pip command, even when the
            // executable is known.
            if (package.removal != PackageRemoval::Command) return std::nullopt;
            // "-y" keeps pip uninstall from asking for confirmation.
            return command(manager, {"-m", "pip", "uninstall", "-y", id}, {id});
        case Rustup:
            return command(manager, {"toolchain", "uninstall", id}, {id});
        case Pipx:
        case Cargo:
            return command(manager, {"uninstall", id}, {id});
        case Gem: {
            const std::size_t at = id.rfind('@');
            if (at == std::string_view::npos) return std::nullopt;
            const std::string_view name = id.substr(0, at);
            const std::string_view version = id.substr(at + 1);
            return command(
                manager,
                {"uninstall", name, "--version", version, "--executables", "--user-install"},
                {name, version});
        }
        case Simulators:
            return command(manager, {"simctl", "runtime", "delete", id}, {id});
        default:
            return std::nullopt;
    }
}

// Inside single quotes a POSIX shell takes every character literally except the closing quote. A
// "'" is therefore written by closing the quotes, adding an escaped quote and reopening, so "it's"
// becomes 'it'\''s'. The empty word becomes '' and still stands as one argument.
std::string shell_quote(std::string_view word) {
    // A leading "~" is a home folder to the shell and a leading "=" a command path to zsh.
    const bool bare = !word.empty() && word.front() != '~' && word.front() != '=' &&
                      std::ranges::all_of(word, is_safe_char);
    if (bare) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string removal_command_text(const RemovalCommand& command) {
    // The program goes through lossy_utf8 before quoting, so the text stays readable even when its
    // bytes are not valid UTF-8.
    std::string out = shell_quote(lossy_utf8(command.program));
    for (const std::string& argument : command.arguments) {
        out.push_back(' ');
        out.append(shell_quote(argument));
    }
    return out;
}

}  // namespace vantorel::packages
