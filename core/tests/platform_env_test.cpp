/*
 * Checks the platform's environment lookups: home folder, user name, temporary folder, XDG and
 * tool folders, system tool paths, the optional system root, and where file dialogs start. Each
 * test sets variables through ScopedEnv, often inside a block, so that the next check sees a
 * different value. A variable naming a folder counts only when it is absolute; empty or relative
 * values fall back to a default. Answers that come from the password database may be absent on the
 * machine, so those are checked only for their shape.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/env.h"
#include "support/isolated_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

using testing::ScopedEnv;

TEST(PlatformEnv, HomeDirAbsoluteHomeElseThePasswordDatabase) {
    {
        ScopedEnv home("HOME", "/custom/home");
        EXPECT_EQ(home_dir(), "/custom/home");
        EXPECT_EQ(home_or_no_home(), "/custom/home");
    }
    // The password database may hold no entry for this user, so the fallback is only required to
    // start with '/' when present.
    std::optional<std::string> from_database;
    {
        ScopedEnv home("HOME", std::nullopt);
        from_database = home_dir();
    }
    if (from_database) {
        EXPECT_EQ(from_database->front(), '/');
    }
    // Empty and relative values count as unset.
    for (const char* value : {"", "relative/home", "~"}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(home_dir(), from_database) << value;
        // With no usable HOME and no database answer, home_or_no_home gives "/var/empty".
        EXPECT_EQ(home_or_no_home(), from_database.value_or("/var/empty")) << value;
    }
}

TEST(PlatformEnv, UserNameUserVariableElseThePasswordDatabase) {
    {
        ScopedEnv user("USER", "someone");
        EXPECT_EQ(user_name(), "someone");
    }
    // An empty USER is not returned; whatever user_name finds instead may be absent, and is
    // otherwise non-empty.
    ScopedEnv user("USER", "");
    const auto name = user_name();
    if (name) {
        EXPECT_FALSE(name->empty());
    }
}

TEST(PlatformEnv, TempDirTmpdirWhenAbsoluteElseTmp) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/me");
        EXPECT_EQ(temp_dir(), "/var/tmp/me");
    }
    // Unset, empty and relative TMPDIR each give "/tmp".
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative")}) {
        ScopedEnv tmp("TMPDIR", value);
        EXPECT_EQ(temp_dir(), "/tmp");
    }
}

TEST(PlatformEnv, XdgFoldersVariableWhenAbsoluteElseUnderHome) {
    ScopedEnv home("HOME", "/h/me");
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    // A relative XDG variable is ignored like an unset one: "relative" here yields "/h/me/.cache".
    ScopedEnv cache("XDG_CACHE_HOME", "relative");
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(xdg_data_home(), "/h/me/.local/share");
    EXPECT_EQ(xdg_cache_home(), "/h/me/.cache");
    EXPECT_EQ(xdg_config_home(), "/cfg");
    ScopedEnv pnpm("PNPM_HOME", "/opt/pnpm");
    ScopedEnv cargo("CARGO_HOME", "cargo");
    // env_folder keeps the absolute rule, while env_var returns the raw value "cargo".
    EXPECT_EQ(env_folder("PNPM_HOME"), "/opt/pnpm");
    EXPECT_EQ(env_folder("CARGO_HOME"), std::nullopt);
    EXPECT_EQ(env_var("CARGO_HOME"), "cargo");
}

TEST(PlatformEnv, SystemToolsTableAndOverrides) {
    std::set<std::string_view> names;
    // Each row sits at the index of its own tool, has an absolute path, and the set size check
    // proves no two rows share an override variable.
    for (std::size_t k = 0; k < kSystemTools.size(); ++k) {
        const auto& row = kSystemTools[k];
        EXPECT_EQ(static_cast<std::size_t>(row.tool), k) << row.path;
        EXPECT_EQ(row.path.front(), '/');
        names.insert(row.env_name);
    }
    EXPECT_EQ(names.size(), kSystemTools.size());

    ScopedEnv plain("VANTOREL_TOOL_MDLS", std::nullopt);
    EXPECT_EQ(system_tool_path(SystemTool::Mdls), "/usr/bin/mdls");
    EXPECT_EQ(system_tool_path(SystemTool::JavaHome), "/usr/libexec/java_home");
    {
        // An absolute override changes only its own tool; Mdfind keeps its table path.
        ScopedEnv stand_in("VANTOREL_TOOL_MDLS", "/fixture/bin/mdls");
        EXPECT_EQ(system_tool_path(SystemTool::Mdls), "/fixture/bin/mdls");
        EXPECT_EQ(system_tool_path(SystemTool::Mdfind), system_tool_row(SystemTool::Mdfind).path);
    }
    {
        ScopedEnv relative("VANTOREL_TOOL_MDLS", "mdls");
        EXPECT_EQ(system_tool_path(SystemTool::Mdls), "/usr/bin/mdls");
    }
}

TEST(PlatformEnv, SystemLocationRootedInAFixtureOnlyWhenAsked) {
    {
        ScopedEnv root("VANTOREL_SYSTEM_ROOT", std::nullopt);
        EXPECT_EQ(system_location("/Applications"), "/Applications");
        EXPECT_EQ(system_root(), std::nullopt);
    }
    {
        // The trailing slash is not doubled: "/fixture/" with "/Applications" gives
        // "/fixture/Applications".
        ScopedEnv root("VANTOREL_SYSTEM_ROOT", "/fixture/");
        EXPECT_EQ(system_location("/Applications"), "/fixture/Applications");
        EXPECT_EQ(system_location("/Library/Caches"), "/fixture/Library/Caches");
    }
    // A relative, empty or bare "/" root leaves every location as given.
    for (const char* ignored : {"relative", "", "/"}) {
        ScopedEnv root("VANTOREL_SYSTEM_ROOT", ignored);
        EXPECT_EQ(system_location("/opt/homebrew"), "/opt/homebrew") << ignored;
    }
}

TEST(PlatformEnv, DialogsAskedForTheDrivesFolderStartWhereDrivesAreMounted) {
    // Where the platform keeps "/Volumes" itself there is nothing to redirect.
    if (dialog_start_folder("/Volumes") == "/Volumes") GTEST_SKIP() << "drives mount at /Volumes";
    const testing::TempDir system;
    ScopedEnv root("VANTOREL_SYSTEM_ROOT", system.str());
    ScopedEnv user("USER", "robin");
    ScopedEnv home("HOME", "/home/robin");
    // Neither place exists: the home folder.
    EXPECT_EQ(dialog_start_folder("/Volumes"), "/home/robin");
    // media/<user> under the system root, the older place, is taken once it exists.
    system.mkdir("media/robin");
    EXPECT_EQ(dialog_start_folder("/Volumes"), system.str() + "/media/robin");
    // udisks' own place wins over the older one; another user's is not taken.
    system.mkdir("run/media/someone");
    EXPECT_EQ(dialog_start_folder("/Volumes"), system.str() + "/media/robin");
    system.mkdir("run/media/robin");
    EXPECT_EQ(dialog_start_folder("/Volumes"), system.str() + "/run/media/robin");
    // Any other start is kept.
    EXPECT_EQ(dialog_start_folder("/home/robin/Projects"), "/home/robin/Projects");
    EXPECT_EQ(dialog_start_folder(""), "");
}

// Inside IsolatedEnv the home folder, system locations and every tool path lie under its own
// temporary folder.
TEST(PlatformEnv, IsolatedEnvironmentNothingPointsAtTheMachine) {
    testing::IsolatedEnv env;
    EXPECT_EQ(home_dir(), env.home());
    EXPECT_EQ(system_location("/usr/local"), env.system_root() + "/usr/local");
    for (const auto& row : kSystemTools)
        EXPECT_TRUE(system_tool_path(row.tool).starts_with(env.dir().str())) << row.path;
}

}  // namespace
}  // namespace vantorel::platform
