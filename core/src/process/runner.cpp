#include "process/runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <expected>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "platform/spawn.h"
#include "process/pipe_reader.h"
#include "shell_env/tool_path.h"

extern char** environ;

namespace vantorel::process {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000ULL;
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

void sleep_ms(std::uint64_t ms) {
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * kNsPerMs)};
    timespec remaining{};
    // An interrupted sleep resumes for the time that remains.
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The child's environment: the application's, with the four fixed variables set on top.
std::vector<std::string> child_environment(const std::string& path_text) {
    constexpr std::array<std::string_view, 4> kOwn{
        "PATH=", "HOMEBREW_NO_AUTO_UPDATE=", "HOMEBREW_NO_ENV_HINTS=", "NO_COLOR="};
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool own = false;
        for (const auto prefix : kOwn) own = own || text.starts_with(prefix);
        if (!own) env.emplace_back(text);
    }
    env.push_back("PATH=" + path_text);
    env.emplace_back("HOMEBREW_NO_AUTO_UPDATE=1");
    env.emplace_back("HOMEBREW_NO_ENV_HINTS=1");
    env.emplace_back("NO_COLOR=1");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Where a program named without a "/" is found: the first folder of the child's PATH that
// holds an executable of that name.
std::optional<std::string> search_folders(const std::vector<std::string>& folders,
                                          const std::string& name) {
    for (const auto& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (shell_env::is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// A child ready to start: what runs, with which arguments and environment, and where.
struct PreparedChild {
    /// The program's display text (invalid UTF-8 replaced); every message of the run names it.
    std::string display;
    /// The file to execute: the program itself, or its match in the tool path.
    std::string executable;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::optional<std::string> working_dir;
};

// `display` is how messages name the program.
Result<PreparedChild> prepare_child(std::string_view program, std::string display,
                                    const std::vector<std::string>& args,
                                    ChildEnvironment environment,
                                    const std::optional<std::string>& working_dir) {
    PreparedChild child;
    child.display = std::move(display);

    // Texts with a NUL byte cannot reach the program unchanged.
    bool nul = has_nul(program) || (working_dir && has_nul(*working_dir));
    for (const auto& arg : args) nul = nul || has_nul(arg);
    if (nul || program.empty())
        return std::unexpected(CommandError::from_io(child.display, EINVAL));

    const std::vector<std::string> folders = shell_env::tool_path();
    child.executable = std::string(program);
    if (child.executable.find('/') == std::string::npos) {
        auto found = search_folders(folders, child.executable);
        if (!found) return std::unexpected(CommandError::from_io(child.display, ENOENT));
        child.executable = std::move(*found);
    }

    if (environment == ChildEnvironment::ToolPath) {
        std::string path_text;
        for (const auto& folder : folders) {
            if (!path_text.empty()) path_text.push_back(':');
            // The folders' own bytes: a stand-in for a bad byte would name no folder.
            path_text.append(folder);
        }
        child.env = child_environment(path_text);
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            child.env.emplace_back(*entry);
    }

    child.argv.reserve(args.size() + 1);
    child.argv.emplace_back(program);
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.working_dir = working_dir;
    return child;
}

// Starts `child` in a session of its own with standard input from the null device and the
// open-file limit the application was started with (platform/spawn.h). Standard output and
// error go to the given descriptors, or stay the application's when -1. Returns the child's
// id, or the error number of the failed start.
std::expected<pid_t, int> spawn_child(PreparedChild& child, int stdout_fd, int stderr_fd) {
    std::vector<char*> argv = pointers(child.argv);
    std::vector<char*> envp = pointers(child.env);
    platform::ChildStart start;
    start.executable = child.executable.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    start.stdout_fd = stdout_fd;
    start.stderr_fd = stderr_fd;
    if (child.working_dir) start.working_dir = child.working_dir->c_str();
    return platform::start_child(start);
}

void kill_group_and_reap(pid_t pid) {
    // The child leads its own process group, so this also reaches what it started.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reaps launched programs that outlived their watch, on one background thread made on first
// use. The thread and its list live until the process ends.
class Reaper {
public:
    // Hands `pid` over; false when no background thread could be made.
    bool adopt(pid_t pid) {
        std::lock_guard lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        pids_.push_back(pid);
        wake_.notify_one();
        return true;
    }

private:
    static constexpr std::uint64_t kIntervalMs = 200;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pids_.empty(); });
            std::erase_if(pids_, [](pid_t pid) {
                int status = 0;
                const pid_t waited = ::waitpid(pid, &status, WNOHANG);
                return waited == pid || (waited < 0 && errno != EINTR);
            });
            lock.unlock();
            sleep_ms(kIntervalMs);
            lock.lock();
        }
    }

    // Guards `pids_` and `started_`.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> pids_;
    bool started_ = false;
};

Reaper& reaper() {
    // Never destroyed: its thread runs until the process ends.
    static Reaper* const instance = new Reaper;
    return *instance;
}

std::optional<std::string> first_nonblank_line(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(trim_ascii(text.substr(start, end - start)));
        if (!line.empty()) return line;
        start = end + 1;
    }
    return std::nullopt;
}

Result<ToolOutput> run_resolved_name(std::string_view name, const std::vector<std::string>& args,
                                     std::uint64_t timeout_seconds,
                                     std::optional<std::string_view> working_dir,
                                     const CancelFlag& cancel, OutputForm stdout_form) {
    // Looked up by its bytes (a program in a folder whose name is not UTF-8 is found); named
    // in words as text.
    auto path = shell_env::find_tool(name);
    if (!path)
        return std::unexpected(CommandError{CommandErrorKind::ToolMissing,
                                            fmt::format("{} is not installed", lossy_utf8(name))});
    RunOptions options;
    options.timeout_seconds = timeout_seconds;
    options.cancel = cancel;
    options.stdout_form = stdout_form;
    if (working_dir) options.working_dir = std::string(*working_dir);
    return run_program(*path, args, options);
}

}  // namespace

CommandError time_limit_error(std::string_view display, std::uint64_t timeout_seconds) {
    return CommandError{CommandErrorKind::Io,
                        fmt::format("{} took longer than {}s", display, timeout_seconds)};
}

Result<ToolOutput> run_program(std::string_view program, const std::vector<std::string>& args,
                               const RunOptions& options) {
    const auto cancelled = [&] {
        return options.cancel && options.cancel->load(std::memory_order_relaxed);
    };
    if (cancelled()) return std::unexpected(CommandError::cancelled());
    auto child = TRY(prepare_child(
        program, options.display_name ? lossy_utf8(*options.display_name) : lossy_utf8(program),
        args, options.environment, options.working_dir));
    const std::string& display = child.display;

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return std::unexpected(CommandError::from_io(display, errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return std::unexpected(CommandError::from_io(display, errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    const auto spawned = spawn_child(child, out_write.get(), err_write.get());
    if (!spawned) return std::unexpected(CommandError::from_io(display, spawned.error()));
    const pid_t pid = *spawned;
    out_write.reset();
    err_write.reset();

    std::atomic<std::uint64_t> stop_at{kNoDeadline};
    PipeReader out_reader(std::move(out_read), stop_at);
    PipeReader err_reader(std::move(err_read), stop_at, options.stderr_tail_bytes);
    const auto stop_readers = [&](std::uint64_t after_ms) {
        stop_at.store(monotonic_now_ns() + after_ms * kNsPerMs, std::memory_order_release);
        out_reader.join();
        err_reader.join();
    };
    // The run never goes on without both readers.
    try {
        out_reader.start();
        err_reader.start();
    } catch (const std::system_error& e) {
        kill_group_and_reap(pid);
        stop_readers(0);
        return std::unexpected(CommandError::from_io(display, e.code().value()));
    }

    const std::uint64_t start = monotonic_now_ns();
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) break;
        if (waited < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            stop_readers(0);
            return std::unexpected(CommandError::from_io(display, error));
        }
        if (cancelled()) {
            kill_group_and_reap(pid);
            stop_readers(0);
            return std::unexpected(CommandError::cancelled());
        }
        const std::uint64_t elapsed_seconds = (monotonic_now_ns() - start) / 1'000'000'000ULL;
        if (options.timeout_seconds && elapsed_seconds >= *options.timeout_seconds) {
            kill_group_and_reap(pid);
            stop_readers(0);
            return std::unexpected(time_limit_error(display, *options.timeout_seconds));
        }
        sleep_ms(kPollIntervalMs);
    }

    // The child has exited; a background process it left behind may still hold the pipes, so
    // the wait for the end of the output is bounded.
    stop_readers(kDrainGraceMs);
    ToolOutput output;
    output.stdout_text = options.stdout_form == OutputForm::Bytes ? std::move(out_reader.bytes())
                                                                  : lossy_utf8(out_reader.bytes());
    output.stderr_text = lossy_utf8(err_reader.bytes());
    output.stdout_truncated = out_reader.truncated();
    output.stderr_truncated = err_reader.truncated();
    if (WIFEXITED(status)) output.code = WEXITSTATUS(status);
    return output;
}

Result<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args,
                            std::uint64_t timeout_seconds,
                            std::optional<std::string_view> working_dir, const CancelFlag& cancel) {
    RunOptions options;
    options.timeout_seconds = timeout_seconds;
    options.cancel = cancel;
    if (working_dir) options.working_dir = std::string(*working_dir);
    return run_program(program, args, options);
}

Result<LaunchState> launch_program(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view context, std::uint64_t watch_ms) {
    auto child = TRY(prepare_child(program, lossy_utf8(context), args, ChildEnvironment::Inherited,
                                   std::nullopt));
    const auto spawned = spawn_child(child, -1, -1);
    if (!spawned) return std::unexpected(CommandError::from_io(child.display, spawned.error()));
    const pid_t pid = *spawned;

    const std::uint64_t deadline = monotonic_now_ns() + watch_ms * kNsPerMs;
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? LaunchState::Succeeded
                                                                 : LaunchState::Failed;
        if (waited < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CommandError::from_io(child.display, errno));
        }
        if (monotonic_now_ns() >= deadline) break;
        sleep_ms(kPollIntervalMs);
    }
    // Still running: it is the desktop's now. Without a reaper it cannot be left behind.
    if (!reaper().adopt(pid)) {
        kill_group_and_reap(pid);
        return std::unexpected(CommandError::from_io(child.display, EAGAIN));
    }
    return LaunchState::Running;
}

Result<ToolOutput> run_named_tool(std::string_view name, const std::vector<std::string>& args,
                                  std::uint64_t timeout_seconds, const CancelFlag& cancel) {
    const std::string home = platform::home_or_no_home();
    return run_resolved_name(name, args, timeout_seconds, std::string_view(home), cancel,
                             OutputForm::Text);
}

Result<ToolOutput> run_tool_by_name(std::string_view name, const std::vector<std::string>& args,
                                    std::uint64_t timeout_seconds, const CancelFlag& cancel) {
    return run_resolved_name(name, args, timeout_seconds, std::nullopt, cancel, OutputForm::Text);
}

Result<std::string> run_tool_checked(std::string_view name, const std::vector<std::string>& args,
                                     std::uint64_t timeout_seconds, const CancelFlag& cancel,
                                     OutputForm stdout_form) {
    const std::string home = platform::home_or_no_home();
    auto output = TRY(run_resolved_name(name, args, timeout_seconds, std::string_view(home), cancel,
                                        stdout_form));
    if (!output.success())
        return std::unexpected(
            CommandError{CommandErrorKind::Io, tool_failure_text(name, args, output)});
    return std::move(output.stdout_text);
}

std::string tool_failure_text(std::string_view name, const std::vector<std::string>& args,
                              const ToolOutput& output) {
    std::string command(lossy_utf8(last_name(name)));
    for (const auto& arg : args) {
        command.push_back(' ');
        command.append(lossy_utf8(arg));
    }
    auto detail = first_nonblank_line(output.stderr_text);
    if (!detail) detail = first_nonblank_line(output.stdout_text);
    if (!detail) return fmt::format("{} failed", command);
    return fmt::format("{} failed: {}", command, *detail);
}

std::vector<std::string> running_executables(const CancelFlag& cancel) {
    std::vector<std::string> commands;
    // Where the system lists its processes itself, the full program paths come from there.
    if (auto processes = platform::list_processes()) {
        for (platform::ProcessEntry& each : *processes) {
            if (!each.executable.empty()) commands.push_back(std::move(each.executable));
        }
        return commands;
    }
    auto output = run_tool_by_name(platform::system_tool_path(platform::SystemTool::Ps),
                                   {"-axo", "comm="}, 10, cancel);
    if (!output) return commands;
    const std::string_view text = output->stdout_text;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(trim_ascii(text.substr(start, end - start)));
        if (!line.empty()) commands.push_back(std::move(line));
        start = end + 1;
    }
    return commands;
}

}  // namespace vantorel::process
