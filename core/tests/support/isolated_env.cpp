/*
 * Sets up the isolated machine. write_executable places scripts under their final name in one
 * step. IsolatedEnv creates its folders, then records each variable change as a ScopedEnv kept in
 * vars_, so every change is undone with the object.
 */
#include "support/isolated_env.h"

#include <fstream>
#include <stdexcept>

namespace vantorel::testing {

void write_executable(const std::filesystem::path& path, std::string_view script) {
    std::filesystem::create_directories(path.parent_path());
    // Written under another name and renamed, so that a test never runs a half-written file
    // (and never meets ETXTBSY from a writer still holding it).
    const auto partial = path.string() + ".partial";
    {
        // The inner block closes the stream, flushing the script, before the mode is set and the
        // file renamed.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(script.data(), static_cast<std::streamsize>(script.size()));
    }
    std::filesystem::permissions(partial, std::filesystem::perms(0755));
    std::filesystem::rename(partial, path);
}

IsolatedEnv::IsolatedEnv() {
    dir_.mkdir("home");
    dir_.mkdir("tmp");
    dir_.mkdir("bin");
    dir_.mkdir("system");
    dir_.mkdir("system-tools");
    set("HOME", home());
    set("TMPDIR", dir_.str() + "/tmp");
    set("XDG_DATA_HOME", std::nullopt);
    set("XDG_CACHE_HOME", std::nullopt);
    set("XDG_CONFIG_HOME", std::nullopt);
    set("VANTOREL_TOOL_PATH", bin());
    set("VANTOREL_SYSTEM_ROOT", system_root());
    for (const auto& row : platform::kSystemTools) {
        const std::string file(row.path.substr(row.path.rfind('/') + 1));
        set("VANTOREL_TOOL_" + std::string(row.env_name), dir_.str() + "/system-tools/" + file);
    }
}

IsolatedEnv::~IsolatedEnv() {
    while (!vars_.empty()) vars_.pop_back();
}

void IsolatedEnv::set(std::string name, std::optional<std::string> value) {
    vars_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::move(value)));
}

std::string IsolatedEnv::write_tool(std::string_view name, std::string_view script) const {
    const auto path = std::filesystem::path(bin()) / name;
    write_executable(path, script);
    return path.string();
}

std::string IsolatedEnv::write_system_tool(platform::SystemTool tool,
                                           std::string_view script) const {
    const std::string path = platform::system_tool_path(tool);
    write_executable(path, script);
    return path;
}

void IsolatedEnv::link_host_tool(std::string_view name) const {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::filesystem::path host = std::string(folder) + std::string(name);
        std::error_code ec;
        if (std::filesystem::exists(host, ec)) {
            // A failure to create the link is held in ec rather than thrown, so an existing link
            // does not stop the test; only the first folder holding the program is used.
            std::filesystem::create_symlink(host, std::filesystem::path(bin()) / name, ec);
            return;
        }
    }
    throw std::runtime_error("host program not found: " + std::string(name));
}

}  // namespace vantorel::testing
