#pragma once

// Readers of a project's own files: its name from the manifest, the JavaScript package
// manager from the lock files, and the Python install command. Every reader is forgiving: a
// file that is missing, not a regular file, unreadable, not UTF-8 or malformed gives no
// answer, never an error.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::projects {

/// The whole content of `path` when it is a regular file (links followed) holding valid
/// UTF-8; nothing otherwise. Only regular files are opened, so a pipe or device under a
/// manifest's name cannot stall the scan.
[[nodiscard]] std::optional<std::string> read_text_file(std::string_view path);

/// True when `path` is a regular file (links followed).
[[nodiscard]] bool is_file(std::string_view path);

/// The top-level "name" of a JSON file when it is a non-empty string; nothing when the file
/// is unreadable, not JSON, not an object at the top, or its name is not a non-empty string.
[[nodiscard]] std::optional<std::string> json_name_field(std::string_view path);

/// The quoted value of `key` in `section` of a TOML-like file, read line by line (no TOML
/// parser): the first line of the section holding the key decides. Its value, cut at the
/// first "#" and trimmed, must be quoted with " or ' on both ends; the text between the quotes
/// is returned as written (no escapes undone).
[[nodiscard]] std::optional<std::string> toml_name_field(std::string_view path,
                                                         std::string_view section,
                                                         std::string_view key);

/// The name from a pubspec.yaml: the first unindented "name:" line decides; the value
/// trimmed, with leading and trailing quote characters removed; nothing when that is empty.
[[nodiscard]] std::optional<std::string> pubspec_name(std::string_view path);

/// The project's name from its own manifests, in order: package.json, Cargo.toml [package],
/// pyproject.toml [project] then [tool.poetry], pubspec.yaml, composer.json.
[[nodiscard]] std::optional<std::string> project_name(std::string_view folder);

/// The name shown for a project folder: its manifest's name; else, when the parent holds a
/// manifest, "{parent name}/{folder name}"; else the folder's own name.
[[nodiscard]] std::string project_display_name(std::string_view folder);

enum class JsPackageManager { Bun, Pnpm, Yarn, Npm };

/// The package manager whose lock file lies nearest: the project folder and up to four
/// folders above it are examined, never above `root`. npm when none is found.
[[nodiscard]] JsPackageManager js_package_manager(std::string_view folder, std::string_view root);

/// The command that installs a Python project's environment, chosen by the first of its
/// files found (uv.lock, poetry.lock, Pipfile, requirements.txt, pyproject.toml or setup.py).
[[nodiscard]] std::optional<std::string> python_install_command(std::string_view folder);

/// The command that makes the virtual environment `venv` (the folder's own name) of the
/// project `folder` again: the uv, poetry and pipenv commands as they are; a pip install
/// first makes the environment with "python3 -m venv" and then installs with its own pip.
[[nodiscard]] std::optional<std::string> venv_restore_command(std::string_view folder,
                                                              std::string_view venv);

/// True when the JSON file `path` (a package.json) has a top-level "scripts" object whose
/// member `script` is a non-empty string.
[[nodiscard]] bool json_has_script(std::string_view path, std::string_view script);

}  // namespace vantorel::projects
