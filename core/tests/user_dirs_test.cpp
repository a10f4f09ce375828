// The desktop's user folders: reading user-dirs.dirs, the folders the guard keeps because of
// it, and the reading of RFC 3339 times that the metadata dates come back as.

#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/removal.h"
#include "fsutil/dates.h"
#include "fsutil/guard.h"
#include "support/isolated_env.h"

namespace vantorel::platform {
namespace {

using testing::IsolatedEnv;

// Each case pairs file text with what parse_user_dirs should yield for a home of "/home/me":
// "$HOME" is replaced by the home, spaces around "=" and a trailing "# comment" are allowed, a
// trailing slash is dropped, and an escaped quote becomes a plain quote.
TEST(ParseUserDirs, ReadsTheDesktopsAssignments) {
    const std::vector<std::pair<std::string, std::vector<UserDir>>> cases{
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", {{"VIDEOS", "/home/me/Videos"}}},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Net/Down loads/\"  # moved\n",
         {{"DOWNLOAD", "/home/me/Net/Down loads"}}},
        {"XDG_MUSIC_DIR=\"/srv/music\"", {{"MUSIC", "/srv/music"}}},
        {"XDG_PICTURES_DIR=\"$HOME/Say \\\"cheese\\\"\"\n",
         {{"PICTURES", "/home/me/Say \"cheese\""}}},
        // Turned off, relative, unquoted, unterminated, not an XDG line, a comment.
        {"XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_PUBLICSHARE_DIR=\"Public\"\n"
         "XDG_TEMPLATES_DIR=$HOME/Templates\nXDG_VIDEOS_DIR=\"$HOME/Videos\nOTHER_DIR=\"/x\"\n"
         "# XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG__DIR=\"/y\"\n",
         {}},
        {"XDG_VIDEOS_DIR=\"$HOME/A\"\r\nXDG_VIDEOS_DIR=\"$HOME/B\"\n",
         {{"VIDEOS", "/home/me/A"}, {"VIDEOS", "/home/me/B"}}},
    };
    // The failing text is streamed after the check so a mismatch names its input.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_user_dirs(text, "/home/me"), expected) << text;
    // Both assignments for VIDEOS are kept in file order, so the "\r\n" line ending must not end
    // up in the first value.
    const std::vector<UserDir> twice{{"VIDEOS", "/home/me/A"}, {"VIDEOS", "/home/me/B"}};
    // When a name is assigned more than once, the later assignment wins.
    EXPECT_EQ(user_dir(twice, "VIDEOS"), "/home/me/B");
    EXPECT_EQ(user_dir(twice, "MUSIC"), std::nullopt);
}

TEST(ProtectedUserDirs, TheFilesFoldersElseVideosAndTemplates) {
    IsolatedEnv env;
    const std::string home = env.home();
    // With no user-dirs.dirs, only the default Videos and Templates folders are protected.
    EXPECT_EQ(protected_user_dirs(home),
              (std::vector<std::string>{home + "/Videos", home + "/Templates"}));
    env.dir().write("home/.config/user-dirs.dirs",
                    "XDG_VIDEOS_DIR=\"$HOME/Media/Films\"\nXDG_DOWNLOAD_DIR=\"$HOME/In\"\n");
    // Folders named in the file come first in file order, and the file's Videos replaces the
    // default; Templates, which the file does not set, keeps its default.
    EXPECT_EQ(protected_user_dirs(home),
              (std::vector<std::string>{home + "/Media/Films", home + "/In", home + "/Templates"}));
    // XDG_CONFIG_HOME moves where the file is looked for, and nothing is written there, so reading
    // it gives nullopt.
    env.set("XDG_CONFIG_HOME", env.dir().str() + "/elsewhere");
    EXPECT_EQ(user_dirs_file(), env.dir().str() + "/elsewhere/user-dirs.dirs");
    EXPECT_EQ(read_user_dirs(home), std::nullopt);
}

TEST(ProtectedUserDirs, TheGuardKeepsThemAndWhatHoldsThem) {
    IsolatedEnv env;
    const std::string home = env.home();
    env.dir().write("home/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Media/Films\"\n");
    const auto context = fsutil::SafetyContext::for_home(home);
    // A protected folder and a folder holding it are refused, while anything inside them may be
    // removed; the default Videos is allowed because the file moved Videos elsewhere.
    const std::vector<std::pair<std::string, bool>> cases{
        {home + "/Media/Films", false},     {home + "/Media", false},
        {home + "/Media/Films/Trip", true}, {home + "/Templates", false},
        {home + "/Templates/Letter", true}, {home + "/Videos", true},
    };
    for (const auto& [path, allowed] : cases) {
        const auto verdict = fsutil::check_removable(context, path, RemovalScope::UserChosen);
        EXPECT_EQ(verdict.has_value(), allowed) << path;
        // The message is checked only on a refusal, the only case where an error exists.
        if (!allowed && !verdict) {
            EXPECT_EQ(verdict.error().message, path + " is protected and was left untouched");
        }
    }
}

TEST(Rfc3339ToUnix, ReadsZonesAndFractions) {
    // Offsets are taken away to reach UTC, and fractions of a second are dropped: 05:00:00.250 at
    // -04:30 is 09:30:00 UTC, the same second as the "Z" case.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"1970-01-01T00:00:01+00:00", 1},
        {"2024-05-01T09:30:00Z", 1'714'555'800},
        {"2024-05-01T11:30:00+02:00", 1'714'555'800},
        {"2024-05-01T05:00:00.250-04:30", 1'714'555'800},
        {"2024-02-29T00:00:00Z", 1'709'164'800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01 09:30:00 +0200", std::nullopt},
        {"2024-05-01T09:30:00", std::nullopt},
        {"2024-05-01T09:30:00Z trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(fsutil::rfc3339_to_unix(text), seconds) << text;
    const auto round = fsutil::unix_to_rfc3339(1'700'000'123);
    // This is an ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(round);
    EXPECT_EQ(fsutil::rfc3339_to_unix(*round), 1'700'000'123);
}

}  // namespace
}  // namespace vantorel::platform
