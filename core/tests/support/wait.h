#pragma once

// Waiting for something a test caused to happen elsewhere (a file written by a stand-in tool,
// a process ended, a thread started), instead of sleeping for a while and hoping.

#include <chrono>
#include <filesystem>
#include <functional>

namespace vantorel::testing {

/// How long a wait lasts before the test calls it hung. Far above the slowest run seen on a
/// machine kept busy (load 40 on 8 cores): it only stops a test that would otherwise hang, and
/// never measures how fast anything is.
inline constexpr std::chrono::seconds kWatchdog{120};

/// Checks `ready` every few milliseconds until it holds; false when the watchdog ran out first.
[[nodiscard]] bool wait_until(const std::function<bool()>& ready,
                              std::chrono::milliseconds watchdog = kWatchdog);

/// Waits until `path` exists and is not empty (a stand-in writes its mark in one go).
[[nodiscard]] bool wait_for_file(const std::filesystem::path& path);

}  // namespace vantorel::testing
