/*
 * Tests spotlight_date, which asks the system metadata tool for a date attribute of many paths and
 * returns one optional RFC 3339 date per path, in input order. The fixture installs a shell script
 * as that tool and logs each run's attribute and path count. The tests therefore check both the
 * dates returned and how the paths were split into runs.
 */
#include "process/spotlight.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fsutil/dates.h"
#include "platform/env.h"
#include "support/isolated_env.h"

namespace vantorel::process {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using Dates = std::vector<std::optional<std::string>>;

// Reads the whole file; a missing log gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in metadata tool: prints the first line of each file it is asked about, NUL after
// each, and fails (no value, a message on stderr) for files named "broken*". Each run logs its
// attribute and how many paths it got.
class SpotlightDate : public ::testing::Test {
protected:
    void SetUp() override {
        log = env.dir().str() + "/mdls.log";
        // The script drops the first two arguments and reads the attribute, so $# counts only the
        // paths passed.
        env.write_system_tool(platform::SystemTool::Mdls, R"(#!/bin/sh
shift 2
attribute="$1"; shift
echo "$attribute $#" >> )" + log + R"(
status=0
for p in "$@"; do
  case "${p##*/}" in
    broken*) echo "mdls: could not find $p." >&2; status=1 ;;
    *) IFS= read -r line < "$p"; printf '%s\0' "$line" ;;
  esac
done
exit $status
)");
    }

    // Writes the value plus a newline under files/ and returns the file's path, so the script's
    // first line is that value.
    std::string file(const std::string& name, const std::string& value) const {
        return env.dir().write("files/" + name, value + "\n").string();
    }

    IsolatedEnv env;
    std::string log;
};

TEST_F(SpotlightDate, RunsOfTwoHundredInOrder) {
    std::vector<std::string> paths;
    Dates expected;
    // There are 450 files, one hour apart from 1'700'000'000. Every seventh (i = 0, 7, 14 ...)
    // holds "(null)", which must become nullopt; the others use the tool's "+0000" form and come
    // back in RFC 3339.
    for (int i = 0; i < 450; ++i) {
        const std::int64_t t = 1'700'000'000 + i * 3600;
        const time_t seconds = static_cast<time_t>(t);
        tm parts{};
        ::gmtime_r(&seconds, &parts);
        char printed[64];
        ::strftime(printed, sizeof printed, "%Y-%m-%d %H:%M:%S +0000", &parts);
        paths.push_back(file("f" + std::to_string(i), i % 7 == 0 ? "(null)" : printed));
        expected.push_back(i % 7 == 0 ? std::nullopt : fsutil::unix_to_rfc3339(t));
    }
    EXPECT_EQ(spotlight_date(paths, "kMDItemDateAdded"), expected);
    // 450 paths split into runs of at most 200: 200, 200, then 50.
    EXPECT_EQ(read_file(log), "kMDItemDateAdded 200\nkMDItemDateAdded 200\nkMDItemDateAdded 50\n");
}

TEST_F(SpotlightDate, OneFailingPathDoesNotShiftTheOthers) {
    // The missing file is never asked about, so the first run gets 4 paths. "broken-b" makes that
    // run fail with three values for four paths, so each path is asked again alone; "garbage"
    // gives nullopt.
    const std::vector<std::string> paths{
        file("a", "2024-01-01 00:00:00 +0000"), file("broken-b", "2024-02-02 00:00:00 +0000"),
        file("c", "2024-03-03 00:00:00 +0000"), env.dir().str() + "/files/never-created",
        file("d", "garbage")};
    EXPECT_EQ(spotlight_date(paths, "kMDItemLastUsedDate"),
              (Dates{"2024-01-01T00:00:00+00:00", std::nullopt, "2024-03-03T00:00:00+00:00",
                     std::nullopt, std::nullopt}));
    // The missing file is never asked about; the short answer is asked again path by path.
    EXPECT_EQ(read_file(log),
              "kMDItemLastUsedDate 4\nkMDItemLastUsedDate 1\nkMDItemLastUsedDate 1\n"
              "kMDItemLastUsedDate 1\nkMDItemLastUsedDate 1\n");
}

TEST_F(SpotlightDate, FailedOrMissingToolGivesNothingForEveryPath) {
    const std::vector<std::string> paths{file("broken-1", "x"), file("broken-2", "y")};
    // When every path in the run fails, no path is asked again: the log shows one run of two.
    EXPECT_EQ(spotlight_date(paths, "kMDItemDateAdded"), (Dates{std::nullopt, std::nullopt}));
    EXPECT_EQ(read_file(log), "kMDItemDateAdded 2\n");

    // With the tool removed, every path gets nullopt; an empty list of paths gives an empty
    // result.
    fs::remove(platform::system_tool_path(platform::SystemTool::Mdls));
    const std::vector<std::string> more{file("a", "2024-01-01 00:00:00"), file("b", "x")};
    EXPECT_EQ(spotlight_date(more, "kMDItemDateAdded"), (Dates{std::nullopt, std::nullopt}));
    EXPECT_TRUE(spotlight_date({}, "kMDItemDateAdded").empty());
}

}  // namespace
}  // namespace vantorel::process
