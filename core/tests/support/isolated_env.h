#pragma once

// A machine of the test's own: HOME, TMPDIR and the XDG folders in a temporary folder, the tool
// path fixed to one folder of stand-in tools, every fixed system program pointed at a stand-in
// location (missing until the test writes it) and the system locations rooted in a fixture
// tree. Nothing the engine runs or reads is then this machine's own, unless a test links a
// host program in on purpose (`link_host_tool`).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::testing {

class IsolatedEnv {
public:
    IsolatedEnv();
    /// Puts every variable back, the latest change first.
    ~IsolatedEnv();
    IsolatedEnv(const IsolatedEnv&) = delete;
    IsolatedEnv& operator=(const IsolatedEnv&) = delete;

    [[nodiscard]] const TempDir& dir() const { return dir_; }
    /// HOME (created).
    [[nodiscard]] std::string home() const { return dir_.str() + "/home"; }
    /// The only folder of the tool path (created).
    [[nodiscard]] std::string bin() const { return dir_.str() + "/bin"; }
    /// VANTOREL_SYSTEM_ROOT (created).
    [[nodiscard]] std::string system_root() const { return dir_.str() + "/system"; }

    /// Writes an executable script `name` into the tool-path folder; returns its path.
    std::string write_tool(std::string_view name, std::string_view script) const;
    /// Writes the stand-in of a fixed system program (where VANTOREL_TOOL_<NAME> points).
    std::string write_system_tool(platform::SystemTool tool, std::string_view script) const;
    /// Links a host program (found in /usr/bin or /bin) into the tool-path folder, for stand-in
    /// scripts that need sleep, cat and the like.
    void link_host_tool(std::string_view name) const;
    /// Sets one more variable for the life of this object.
    void set(std::string name, std::optional<std::string> value);

private:
    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

/// Writes `script` to `path` with mode 0755.
void write_executable(const std::filesystem::path& path, std::string_view script);

}  // namespace vantorel::testing
