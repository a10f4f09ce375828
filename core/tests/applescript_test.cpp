#include "process/applescript.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/admin_remove.h"
#include "process/runner.h"
#include "support/admin_fixture.h"
#include "support/files.h"
#include "support/isolated_env.h"

namespace vantorel::process {
namespace {

using vantorel::testing::AdminFixture;
using vantorel::testing::entry_id;
using vantorel::testing::folder_id;
using vantorel::testing::IsolatedEnv;
using vantorel::testing::read_file;
namespace fs = std::filesystem;

// applescript_quote wraps text in double quotes and escapes only backslash and double quote.
// Newline, tab and non-ASCII bytes pass through unchanged, as the last case shows.
TEST(AppleScriptText, QuotesAndScriptsAreExact) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Fourth case traced: the input backslash, quote becomes opening quote, escaped backslash (two
    // backslashes), escaped quote (backslash, quote), closing quote.
    for (const auto& c : std::vector<Case>{{"plain", "\"plain\""},
                                           {"a\"b", "\"a\\\"b\""},
                                           {"a\\b", "\"a\\\\b\""},
                                           {"\\\"", "\"\\\\\\\"\""},
                                           {"line\nbreak\tété", "\"line\nbreak\tété\""}}) {
        EXPECT_EQ(applescript_quote(c.in), c.out) << c.in;
    }
    const std::vector<std::string> paths{"/a/b", "/c\"d"};
    // Each path becomes a quoted POSIX file inside one brace list, joined by comma and space, so
    // the quote in /c"d is escaped by applescript_quote.
    EXPECT_EQ(
        finder_delete_script(paths),
        "tell application \"Finder\" to delete {POSIX file \"/a/b\", POSIX file \"/c\\\"d\"}");
    const std::vector<std::string> shell{"/x'y", "/z\\w"};
    // The paths are single-quoted for the shell first, then the whole command is quoted for
    // AppleScript. The apostrophe in /x'y becomes '\'' and that backslash is doubled, giving
    // '\\''; the backslash in /z\w is likewise doubled.
    EXPECT_EQ(admin_delete_script(shell),
              "do shell script \"/bin/rm -rf -- '/x'\\\\''y' '/z\\\\w'\" with administrator "
              "privileges");
}

// Round trip: read_script must recover exactly the paths handed to each builder, including
// apostrophes, quotes, backslashes, shell command text, a newline and bytes that are not valid
// UTF-8.
TEST(AppleScriptText, ScriptsReadBackToTheExactPaths) {
    const std::vector<std::string> paths{"/t/it's",           "/t/say \"hi\"", "/t/back\\slash",
                                         "/t/$(touch pwned)", "/t/new\nline",  "/t/\xff\xfe"};
    const auto finder = read_script(finder_delete_script(paths));
    ASSERT_TRUE(finder.has_value());
    // std::get throws if the variant holds the other alternative, so a script read back as the
    // wrong kind fails the test.
    EXPECT_EQ(std::get<FinderDelete>(*finder).paths, paths);
    const auto shell = read_script(admin_delete_script(paths));
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(std::get<AdminDelete>(*shell).paths, paths);
    // These quote as '/t/x'\''', '/t/'\''' and '/t/'\'''\''y', so the reader must take escapes
    // that touch each other and closing empty quote pairs.
    const std::vector<std::string> trailing_quote{"/t/x'", "/t/'", "/t/''y"};
    EXPECT_EQ(std::get<AdminDelete>(*read_script(admin_delete_script(trailing_quote))).paths,
              trailing_quote);

    // Only the removal command is understood; anything else a shell would run is refused.
    for (const char* bad :
         {"display dialog \"x\"", "do shell script \"x\"",
          "do shell script \"x\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- \" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a'; touch /tmp/x\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a' /b\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a'  '/b'\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a\" with administrator privileges",
          "tell application \"Finder\" to delete {}",
          "tell application \"Finder\" to delete {POSIX file \"/a\"} extra"}) {
        // Each is refused as Invalid: a dialog, a shell script that is not the rm command or lacks
        // administrator privileges, rm with no path, a command after a path, an unquoted path, two
        // spaces between paths, an unclosed quote, an empty Finder list, and text after the list.
        EXPECT_EQ(read_script(bad).error().kind, CommandErrorKind::Invalid) << bad;
    }
}

TEST(RunAppleScript, ExitStatusAndErrorTextDecideTheOutcome) {
    AdminFixture fx;
    struct Case {
        const char* name;
        const char* body;
        std::optional<CommandError> expected;
    };
    // A "User canceled. (-128)" message with exit 1, or exit 126 with no text, means cancelled.
    // Exit 127 with either authentication-agent message gives one fixed Io message. Empty error
    // text, even after death by signal, gives another. Otherwise the trimmed error text is the
    // message.
    const std::vector<Case> cases{
        {"success", "exit 0", std::nullopt},
        {"cancel word", "echo 'execution error: User canceled. (-128) more' >&2; exit 1",
         CommandError::cancelled()},
        {"dialog dismissed", "exit 126", CommandError::cancelled()},
        {"no agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2; exit "
         "127",
         CommandError{CommandErrorKind::Io,
                      "The administrator password cannot be asked for: no authentication agent "
                      "is running"}},
        {"no polkit service",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such "
         "file or directory' >&2; exit 127",
         CommandError{CommandErrorKind::Io,
                      "The administrator password cannot be asked for: no authentication agent "
                      "is running"}},
        // Cut short without a word: each item says the run ended without doing it.
        {"silent failure", "exit 1",
         CommandError{CommandErrorKind::Io, "The administrator's run ended without doing it"}},
        {"trimmed text", "printf '  \\n boom happened \\n\\n' >&2; exit 3",
         CommandError{CommandErrorKind::Io, "boom happened"}},
        {"signal", "kill -9 $$",
         CommandError{CommandErrorKind::Io, "The administrator's run ended without doing it"}},
    };
    for (const auto& c : cases) {
        fx.standin(std::string("#!/bin/sh\n") + c.body + "\n");
        const auto outcome =
            run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
        if (c.expected)
            EXPECT_EQ(outcome.error(), *c.expected) << c.name;
        else
            EXPECT_TRUE(outcome.has_value()) << c.name;
    }

    // Pointing the tool variable at a file that does not exist makes the launch itself fail. That
    // is reported as NotFound, with the file name only and the operating-system text for error 2.
    fx.env.set("VANTOREL_TOOL_PKEXEC", fx.env.dir().str() + "/stand-ins/missing");
    const auto missing =
        run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
    EXPECT_EQ(missing.error(), (CommandError{CommandErrorKind::NotFound,
                                             "missing: No such file or directory (os error 2)"}));
}

// Standard error carries 40 MB of "e", then "x", then "é" as two bytes, then 4083 "f", then " the
// reason" and a newline.
TEST(RunAppleScript, OnlyTheEndOfALongErrorTextIsKept) {
    AdminFixture fx;
    // Megabytes of text, a character cut by the tail's start, and the reason at the end.
    fx.standin(
        "#!/bin/sh\nhead -c 40000000 /dev/zero | tr '\\0' e >&2\n"
        "printf 'x\\303\\251%4083s' '' | tr ' ' f >&2\necho ' the reason' >&2\nexit 1\n");
    // With a 4096-byte tail, the kept bytes are é's second byte (0xa9), 4083 "f", 11 bytes of "
    // the reason" and the newline: 1 + 4083 + 11 + 1 = 4096.
    const auto outcome =
        run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
    ASSERT_FALSE(outcome);
    const std::string& message = outcome.error().message;
    EXPECT_LE(message.size(), 4096u);
    // The "f" before the reason shows the text's end is whole and that trimming removed only the
    // newline.
    EXPECT_TRUE(message.ends_with("f the reason")) << message.substr(message.size() - 40);
    // The tail starts on a whole character: the cut "é" is dropped, not half kept.
    EXPECT_EQ(message.find('\xa9'), std::string::npos);
    // Nor is the cut character replaced by U+FFFD (EF BF BD in UTF-8): it is removed outright.
    EXPECT_EQ(message.find("\xef\xbf\xbd"), std::string::npos);
}

/// The removal program's arguments: `head`, then each path with its folder's identity and its
/// own.
std::vector<std::string> with_paths(std::vector<std::string> head,
                                    const std::vector<std::array<std::string, 3>>& paths) {
    // Triples are flattened in order, e.g. with_paths({"--"}, {{"/a", "1", "-"}}) gives {"--",
    // "/a", "1", "-"}.
    for (const auto& path : paths) head.insert(head.end(), path.begin(), path.end());
    return head;
}

// Usage errors exit 2 and print nothing. A run that does items prints one result line per path, in
// the order given, and exits 1 when an item failed.
TEST(AdminRemoveProgram, ArgumentsAndResultLines) {
    IsolatedEnv env;
    const auto file = env.dir().write("f", "x").string();
    // Two parent_path calls from d/inner/g give the folder d, so the delete removes a non-empty
    // tree.
    const auto folder = env.dir().write("d/inner/g", "y").parent_path().parent_path().string();
    const auto source = env.dir().write("s", "z").string();
    const auto kept = env.dir().write("k/kept", "k").string();
    // The folder t holds one file, so the spellings t/ and t/. name an existing folder.
    const auto trailing = env.dir().write("t/file", "t").parent_path().string();
    // Items another was put in place of: the identities given are of other entries.
    const auto swapped = env.dir().write("swapped", "stays").string();
    const auto swapped_source = env.dir().write("swapped-source", "stays too").string();
    // top is the identity of the isolated folder, which holds most of the paths below; "-" stands
    // for no identity given.
    const std::string top = folder_id(env.dir().path());
    const std::string other = folder_id(env.dir() / "d");  // not the folder of "k/kept"
    const std::string file_id = entry_id(file);
    const std::string source_id = entry_id(source);
    // A delete says what its walk removed, as du counts it, 0 for a path already gone with or
    // without its folder; a move says what it moved, as du counts it.
    const std::string moved = fmt::format("ok {}\n", vantorel::testing::du_bytes(source));
    // The four ok lines are for the file, the folder, /gone with its folder named, and
    // /no-folder/x with none.
    const std::string deleted =
        fmt::format("ok {}\nok {}\nok 0\nok 0\n", vantorel::testing::du_bytes(file),
                    vantorel::testing::du_bytes(folder));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Refused as usage: no "--", an unknown option, triples short of three, folder identities "12"
    // and "1:x", and item "1:". Renames refuse an odd number of triples, a source with no folder,
    // and a destination given an entry identity. In the delete case, "relative", t/ and t/. each
    // give error 22; kept under the wrong folder and swapped with file's identity each give
    // changed. In the rename case, source moves to t2; the source is then gone (error 2); k2's
    // folder is not the one named, and swapped_source is not the entry named (changed).
    const std::vector<Case> cases{
        {"no separator", {file, top, "-"}, 2, ""},
        {"unknown option", {"-r", "--", file, top, "-"}, 2, ""},
        {"path without its folder", {"--", file}, 2, ""},
        {"path without its own identity", {"--", file, top}, 2, ""},
        {"malformed folder", {"--", file, "12", "-"}, 2, ""},
        {"folder not a number", {"--", file, "1:x", "-"}, 2, ""},
        {"malformed item", {"--", file, top, "1:"}, 2, ""},
        {"odd rename", {"--rename", "--", source, top, "-"}, 2, ""},
        {"rename without a folder", {"--rename", "--", source, "-", "-", file, top, "-"}, 2, ""},
        {"rename onto an entry", {"--rename", "--", source, top, "-", file, top, file_id}, 2, ""},
        {"delete",
         with_paths({"--"}, {{file, top, file_id},
                             {folder, "-", "-"},
                             {env.dir().str() + "/gone", top, "-"},
                             {env.dir().str() + "/no-folder/x", "-", "-"},
                             {"relative", "-", "-"},
                             {trailing + "/", "-", "-"},
                             {trailing + "/.", top, "-"},
                             {kept, other, "-"},
                             {swapped, top, file_id}}),
         1, deleted + "error 22\nerror 22\nerror 22\nchanged\nchanged\n"},
        {"rename",
         with_paths({"--rename", "--"}, {{source, top, source_id},
                                         {env.dir().str() + "/t2", top, "-"},
                                         {source, top, "-"},
                                         {"/nowhere/x", top, "-"},
                                         {kept, folder_id(env.dir() / "k"), "-"},
                                         {env.dir().str() + "/k2", other, "-"},
                                         {swapped_source, top, source_id},
                                         {env.dir().str() + "/s2", top, "-"}}),
         1, moved + "error 2\nchanged\nchanged\n"},
    };
    // Cases share one folder and run in order; the delete case empties nothing the rename case
    // needs.
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(admin_remove_main(c.args, out), c.status) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    // t2 holds the source's "z", so the first rename moved the entry rather than copying it.
    EXPECT_EQ(read_file(env.dir() / "t2"), "z");
    // Left alone: a path not written in its one spelling, one whose folder is not the folder
    // named, and one that is not the item named.
    EXPECT_EQ(read_file(trailing + "/file"), "t");
    EXPECT_EQ(read_file(kept), "k");
    // k2 never appears because the destination's folder identity did not match, even though kept's
    // own folder did.
    EXPECT_FALSE(fs::exists(env.dir() / "k2"));
    EXPECT_EQ(read_file(swapped), "stays");
    EXPECT_EQ(read_file(swapped_source), "stays too");
    EXPECT_FALSE(fs::exists(env.dir() / "s2"));
}

// A move into the Trash never replaces what stands at its destination, whatever it is: the
// program reports the name taken and both stay as they were.
TEST(AdminRemoveProgram, RenameNeverReplacesWhatIsThere) {
    IsolatedEnv env;
    const auto& dir = env.dir();
    struct Case {
        const char* name;
        const char* source;  // a file, or a folder when it ends in "/"
        const char* taken;   // what stands at the destination
    };
    const std::vector<Case> cases{
        {"file onto a file", "file", "file"},
        {"folder onto an empty folder", "folder/", "folder/"},
        {"file onto a dangling link", "file", "link"},
        {"folder onto a file", "folder/", "file"},
    };
    // Each case gets its own from and into folders under its name, so the four runs do not touch
    // one another.
    for (const auto& c : cases) {
        const fs::path from = dir / c.name / "from";
        const fs::path into = dir / c.name / "into";
        fs::create_directories(from);
        fs::create_directories(into);
        const bool folder = std::string_view(c.source).ends_with('/');
        const std::string base(c.name);
        if (folder)
            dir.write(base + "/from/item/inside", "mine");
        else
            dir.write(base + "/from/item", "mine");
        const std::string_view taken = c.taken;
        if (taken == "file") dir.write(base + "/into/item", "theirs");
        if (taken == "folder/") fs::create_directory(into / "item");
        if (taken == "link") fs::create_symlink("nowhere", into / "item");
        std::string out;
        // One rename pair: the source with its folder and entry identities, then the destination
        // with its folder and "-" for no entry.
        const std::vector<std::string> args{"--rename",
                                            "--",
                                            (from / "item").string(),
                                            folder_id(from),
                                            entry_id(from / "item"),
                                            (into / "item").string(),
                                            folder_id(into),
                                            "-"};
        EXPECT_EQ(admin_remove_main(args, out), 1) << c.name;
        // 17 is the errno for a name that already exists; the source is not moved and nothing is
        // merged or overwritten.
        EXPECT_EQ(out, "error 17\n") << c.name;
        EXPECT_EQ(read_file(folder ? from / "item/inside" : from / "item"), "mine") << c.name;
        if (taken == "file") {
            EXPECT_EQ(read_file(into / "item"), "theirs") << c.name;
        } else if (taken == "folder/") {
            EXPECT_TRUE(fs::is_empty(into / "item")) << c.name;
        } else {
            // A dangling link still occupies the name, so it counts as taken and is left as a
            // link.
            EXPECT_TRUE(fs::is_symlink(into / "item")) << c.name;
        }
    }
}

// read_admin_results(text, n) accepts only exactly n newline-ended lines of known forms: "ok" with
// an optional byte count, "mounted", "error N", "changed". Only error and mounted take a trailing
// "part N", which sets the partial flag and byte count. Any other text gives nothing, including a
// missing last newline, a wrong line count, a sign, trailing characters or a missing number.
TEST(AdminRemoveProgram, ResultLinesReadBackOnlyWhenWhole) {
    using Status = AdminResult::Status;
    // The default-built result equals a plain "ok"; each field triple reads as status, errno and
    // bytes, then the partial flag.
    EXPECT_EQ(
        read_admin_results(
            "ok\nmounted\nerror 13\nchanged\nok 8192\nerror 13 part 4096\nmounted part 0\n", 7),
        (std::vector<AdminResult>{{},
                                  {Status::MountedInside, 0},
                                  {Status::Failed, 13},
                                  {Status::FolderChanged, 0},
                                  {Status::Done, 0, 8192},
                                  {Status::Failed, 13, 4096, true},
                                  {Status::MountedInside, 0, 0, true}}));
    for (const char* bad :
         {"ok\n", "ok\nok", "ok\nerror\n", "ok\nerror 1x\n", "ok\nfine\n", "ok\nok\nok\n", "",
          "ok\nok \n", "ok\nok 12x\n", "ok\nok -1\n", "ok\nokay\n", "ok\nok part 5\n",
          "ok\nerror 13 part\n", "ok\nerror 13 part x\n", "ok\nerror part 5\n"}) {
        EXPECT_FALSE(read_admin_results(bad, 2)) << bad;
    }
    // Mounted and changed results become Io errors with fixed text after the path. An errno result
    // keeps its number: 13 becomes PermissionDenied with the system text and "(os error 13)".
    EXPECT_EQ(admin_result_error({Status::MountedInside, 0}, "/v/x"),
              (CommandError{CommandErrorKind::Io,
                            "/v/x: a volume mounted inside it was left untouched"}));
    EXPECT_EQ(admin_result_error({Status::FolderChanged, 0}, "/v/x"),
              (CommandError{CommandErrorKind::Io,
                            "/v/x: the folder changed while it was being removed"}));
    EXPECT_EQ(admin_result_error({Status::Failed, 13}, "/v/x"),
              (CommandError{CommandErrorKind::PermissionDenied,
                            "/v/x: Permission denied (os error 13)"}));
}

}  // namespace
}  // namespace vantorel::process
