#include "support/hanging_tool.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/wait.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

// The state and process group of `pid` from /proc/<pid>/stat; false when it is gone.
bool read_state(const std::string& pid, char& state, long& group) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name is in parentheses and may hold blanks: the fields after it are read.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    long parent = 0;
    return static_cast<bool>(rest >> state >> parent >> group);
}

}  // namespace

std::string hanging_script(const fs::path& marker) {
    return "#!/bin/sh\n/bin/sleep 600 &\necho \"$$ $*\" >> '" + marker.string() +
           "'\nexec /bin/sleep 600\n";
}

std::vector<MarkedRun> marked_runs(const fs::path& marker) {
    std::vector<MarkedRun> runs;
    std::ifstream in(marker);
    for (std::string line; std::getline(in, line);) {
        MarkedRun run;
        std::istringstream fields(line);
        // Lines that do not start with a number are skipped; the rest of the line, after its
        // leading blanks, is the arguments.
        if (!(fields >> run.group)) continue;
        std::getline(fields >> std::ws, run.args);
        runs.push_back(std::move(run));
    }
    return runs;
}

pid_t wait_for_hanging_tool(const fs::path& marker) {
    pid_t group = -1;
    (void)wait_until([&] {
        const auto runs = marked_runs(marker);
        if (!runs.empty()) group = runs.front().group;
        return group > 0;
    });
    return group;
}

bool process_group_ended(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        char state = 0;
        long member_of = 0;
        // A process that exits between the listing and the read fails read_state and is passed
        // over as ended.
        if (read_state(name, state, member_of) && member_of == group && state != 'Z') return false;
    }
    return true;
}

void kill_process_group(pid_t group) {
    // The guard keeps kill away from 0, which would signal the test's own process group, and from
    // -1, which would make the target 1.
    if (group > 0) ::kill(-group, SIGKILL);
}

}  // namespace vantorel::testing
