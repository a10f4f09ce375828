// The Python listers on fixture trees and stand-in tools: distribution folders and the files
// their RECORD names, pip's entries, uv's tool lines and Python builds, pipx's list and
// descriptions.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packages/list_python.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;

ManagerEntry with_tool(ManagerId id, const std::string& tool) {
    return new_detected_manager(id, display_name(id), tool);
}

// ---- Distribution folders and their files --------------------------------------------------

TEST(FindDistInfo, NamesAndVersionsMatched) {
    // Only text is searched here, and no folder exists on disk. The list mixes good names with
    // ones that lack a name (".dist-info"), lack a version ("nodash") or are egg-info folders.
    const std::vector<std::string> site = {
        "/s/django-5.0.1.dist-info",
        "/s/zope_interface-6.1.dist-info",
        "/s/exact-1.0.0.dist-info",
        "/s/my-pkg-2.0.dist-info",
        "/s/.dist-info",
        "/s/nodash.dist-info",
        "/s/yaml-6.0.egg-info",
        "/s/Foo.Bar-1.0.dist-info",
        // The same distribution once normalised: the first of the listing wins.
        "/s/foo_bar-1.0.dist-info",
    };
    // A nullopt expectation means no folder in the listing matches that name and version.
    struct Case {
        std::string name;
        std::string version;
        std::optional<std::string> expected;
    };
    // These cases show how names and versions are matched. "Django" finds "django", and
    // "zope.interface" finds "zope_interface", so case, dots and underscores do not count.
    // Versions are compared as text: "1.0" does not find "1.0.0". Splitting at the last dash makes
    // "my-pkg"/"2.0" match while "my"/"pkg-2.0" does not. "foo_bar" gets the Foo.Bar folder
    // because it comes first.
    const std::vector<Case> cases = {
        {"Django", "5.0.1", "/s/django-5.0.1.dist-info"},
        {"zope.interface", "6.1", "/s/zope_interface-6.1.dist-info"},
        {"exact", "1.0", std::nullopt},
        {"exact", "1.0.0", "/s/exact-1.0.0.dist-info"},
        // The name is what comes before the last "-".
        {"my-pkg", "2.0", "/s/my-pkg-2.0.dist-info"},
        {"my_pkg", "2.0", "/s/my-pkg-2.0.dist-info"},
        {"my", "pkg-2.0", std::nullopt},
        {"foo_bar", "1.0", "/s/Foo.Bar-1.0.dist-info"},
        {"nodash", "", std::nullopt},
        {"yaml", "6.0", std::nullopt},
    };
    // On a failure, the name and version are printed so the failing case can be found.
    for (const Case& c : cases)
        EXPECT_EQ(find_dist_info(site, c.name, c.version), c.expected)
            << c.name << " " << c.version;
}

// RECORD paths are resolved from the site folder by text alone, and nothing on disk is read.
TEST(RecordFilePaths, PathsResolvedAsText) {
    // The site is three levels below /home/u/.local, so "../../../bin/black" resolves to
    // /home/u/.local/bin/black.
    const std::string site = "/home/u/.local/lib/python3.11/site-packages";
    // Only the first comma-separated field of each line is used. In that field, quotes are
    // removed, surrounding spaces are trimmed, "." segments are dropped and absolute paths are
    // kept as given. Blank lines and empty fields give nothing. Every ".." line resolves to the
    // site folder or one of its ancestors, and deep climbs stop at "/". None of these is listed,
    // while a bare "black" below the site is listed.
    const std::string record =
        "black/__init__.py,sha256=abc,120\n"
        "black-24.1.0.dist-info/RECORD,,\n"
        "../../../bin/black,sha256=def,220\n"
        "\"quoted name.py\",sha256=x,1\n"
        "  ./black/./x.py  ,,\n"
        "/opt/abs/file,,\n"
        "\n"
        ",,\n"
        // Folders, not files: the site folder and those above it are left out.
        ".,,\n"
        "..,,\n"
        "../../,,\n"
        "../../../../../../../..,,\n"
        "/,,\n"
        "black,,";
    // The results follow the order of the record, and the dropped lines leave no gaps.
    EXPECT_EQ(record_file_paths(site, record), (std::vector<std::string>{
                                                   site + "/black/__init__.py",
                                                   site + "/black-24.1.0.dist-info/RECORD",
                                                   "/home/u/.local/bin/black",
                                                   site + "/quoted name.py",
                                                   site + "/black/x.py",
                                                   "/opt/abs/file",
                                                   site + "/black",
                                               }));
}

// These checks run on a real folder tree, because the module folder and the files are looked up on
// disk.
TEST(PipPackageFiles, PathsSizesAndTheRefusal) {
    TempDir dir;
    const std::string site = dir.str() + "/site";
    dir.write("site/yaml/__init__.py", "x");
    // The top-level list has a blank line, padded spaces and a "_yaml" module that does not exist.
    // The expected path shows that the padding is trimmed and site/yaml is the one chosen.
    dir.write("site/PyYAML-6.0.1.dist-info/top_level.txt", "\n  yaml  \n_yaml\n");
    // The RECORD lists yaml/__init__.py twice and also ".." (the temp folder itself), which must
    // not be counted.
    dir.write("site/PyYAML-6.0.1.dist-info/RECORD",
              "yaml/__init__.py,,\n../bin/yamlcat,,\nyaml/__init__.py,,\n..,,\n");
    // This distribution has no RECORD, and its "norecord" module folder is never created.
    dir.write("site/norecord-1.0.dist-info/top_level.txt", "norecord\n");
    // The top-level name ".." points above the site, and the RECORD is empty, so no sizes are
    // expected.
    dir.write("site/climbs-1.0.dist-info/top_level.txt", "..\n");
    dir.write("site/climbs-1.0.dist-info/RECORD", "");
    // The "a/b" folder exists, yet the expected path is the distribution folder. A top-level name
    // with a slash is not used as the path.
    dir.write("site/nested-1.0.dist-info/top_level.txt", "a/b\n");
    dir.mkdir("site/a/b");
    dir.write("site/nested-1.0.dist-info/RECORD", "a/b/c.py,,\n");

    // Passing false as the last argument gives a package that pip may remove.
    const PackageEntry yaml = pip_package_files(site, "PyYAML", "6.0.1", false);
    EXPECT_EQ(yaml.id, "PyYAML");
    EXPECT_EQ(yaml.version, "6.0.1");
    EXPECT_EQ(yaml.path, site + "/yaml");
    // The expected list is sorted, with bin before site, and holds the duplicate once. The ".."
    // line is left out.
    EXPECT_EQ(yaml.size_paths,
              (std::vector<std::string>{dir.str() + "/bin/yamlcat", site + "/yaml/__init__.py"}));
    EXPECT_TRUE(yaml.removable);
    EXPECT_EQ(yaml.note, std::nullopt);
    EXPECT_EQ(yaml.removal, PackageRemoval::Command);

    // The lowercase name still finds the PyYAML folder. Passing true makes the entry unremovable
    // and adds the PEP 668 note.
    const PackageEntry refused = pip_package_files(site, "pyyaml", "6.0.1", true);
    EXPECT_FALSE(refused.removable);
    EXPECT_EQ(refused.note, "pip refuses to remove it from this Python (PEP 668)");

    struct Case {
        std::string name;
        std::optional<std::string> path;
        std::vector<std::string> sizes;
    };
    const std::vector<Case> cases = {
        // No module folder and no RECORD: the distribution folder stands for both.
        {"norecord", site + "/norecord-1.0.dist-info", {site + "/norecord-1.0.dist-info"}},
        // A module name that leaves the site folder is not the package's path.
        {"climbs", site + "/climbs-1.0.dist-info", {}},
        {"nested", site + "/nested-1.0.dist-info", {site + "/a/b/c.py"}},
        // Without its distribution folder a package has no path of its own.
        {"absent", std::nullopt, {}},
    };
    // Every case asks for version "1.0", which matches each fixture folder's version.
    for (const Case& c : cases) {
        const PackageEntry entry = pip_package_files(site, c.name, "1.0", false);
        EXPECT_EQ(entry.path, c.path) << c.name;
        EXPECT_EQ(entry.size_paths, c.sizes) << c.name;
    }
}

// An entry without a distribution folder is no longer the folder every other package lies in.
TEST(PipPackageFiles, UnfoundPackageLeavesTheTotalAlone) {
    TempDir dir;
    const std::string site = dir.str() + "/site";
    // The 5000 bytes make the measured size of yaml clearly above zero.
    dir.write("site/yaml/__init__.py", std::string(5000, 'y'));
    dir.write("site/PyYAML-6.0.1.dist-info/top_level.txt", "yaml\n");
    dir.write("site/PyYAML-6.0.1.dist-info/RECORD", "yaml/__init__.py,,\n");
    // "ghost" has no distribution folder in the site.
    std::vector<PackageEntry> entries = {pip_package_files(site, "PyYAML", "6.0.1", false),
                                         pip_package_files(site, "ghost", "1.0", false)};
    // Measuring runs with a silent progress handle, so the test produces no output.
    measure_package_entries(entries, ProgressHandle::silent());
    EXPECT_GT(entries[0].bytes, 0u);
    EXPECT_EQ(entries[1].path, std::nullopt);
    // The total equals the yaml bytes alone, so the pathless ghost adds nothing.
    EXPECT_EQ(total_unique_bytes(entries), entries[0].bytes);
}

// ---- uv ------------------------------------------------------------------------------------

TEST(ParseUvToolLine, HeaderLinesOnly) {
    // Only unindented lines of the form "name vVERSION" count. The app lines ("- black"), indented
    // lines and the "[required: ...]" suffix are ignored. An empty version ("bare v"), a
    // parenthesised one, a missing one and "weird vv1" are dropped. The last line has no newline
    // and is still read.
    const std::string text =
        "black v24.1.0\n"
        "- black\n"
        "- blackd\n"
        "ruff v0.5.1 [required: ruff]\n"
        "    ruff\n"
        "\tindented v1.0\n"
        "bare v\n"
        "paren (v1.0)\n"
        "alone\n"
        "\n"
        "weird vv1\n"
        "pre v1.0a1+local";
    EXPECT_EQ(parse_uv_tool_line(text),
              (std::vector<std::pair<std::string, std::string>>{
                  {"black", "24.1.0"}, {"ruff", "0.5.1"}, {"pre", "1.0a1+local"}}));
}

// uv's Python builds are read from folder names under an isolated environment.
TEST(UvPythonEntries, ImplementationsAndVersions) {
    IsolatedEnv env;
    const std::string folder = env.dir().str() + "/pythons";
    // Folder names start with an implementation and a version. The expected result drops jython, a
    // bare "cpython", a hidden folder and "CPython", so the prefix must be lowercase and known.
    for (const char* name :
         {"cpython-3.12.4-macos-aarch64-none", "pypy-3.10.14-linux-x86_64-gnu", "graalpy-24.0.0",
          "jython-2.7", "cpython", ".cpython-3.11.0-x", "CPython-3.9.0-x"})
        env.dir().mkdir("pythons/" + std::string(name));
    // A plain file, even with a well-formed name, is not a build.
    env.dir().write("pythons/cpython-3.13.0-file", "x");
    const auto entries = uv_python_entries(folder, resolve_active_interpreters());
    std::vector<std::pair<std::string, std::string>> seen;
    // Every build is an inactive toolchain that is removed by moving it to the trash.
    for (const auto& entry : entries) {
        seen.emplace_back(entry.name, entry.version.value_or("-"));
        EXPECT_EQ(entry.kind, ItemKind::Toolchain);
        EXPECT_FALSE(entry.active);
        EXPECT_EQ(entry.removal, PackageRemoval::Trash);
    }
    // cpython is shown as Python, graalpy as GraalPy and pypy as PyPy. The order matches the
    // folder names sorted.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"Python", "3.12.4"}, {"GraalPy", "24.0.0"}, {"PyPy", "3.10.14"}}));
    EXPECT_EQ(entries[0].path, folder + "/cpython-3.12.4-macos-aarch64-none");
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(uv_python_entries(folder + "/none", resolve_active_interpreters()).empty());
}

TEST(ListUv, ToolsAndPythonBuildsFromItsAnswers) {
    IsolatedEnv env;
    const std::string tools = env.dir().str() + "/uv/tools";
    const std::string pythons = env.dir().str() + "/uv/python";
    env.dir().mkdir("uv/python/cpython-3.12.4-linux-x86_64-gnu");
    const std::string script =
        "#!/bin/sh\n"
        "case \"$1 $2\" in\n"
        "  'tool dir') echo '" +
        tools +
        "' ;;\n"
        "  'tool list') printf 'black v24.1.0\\n- black\\nruff v0.5.1\\n- ruff\\n' ;;\n"
        "  'python dir') [ -n \"$NO_PYTHON_DIR\" ] && exit 2; echo '" +
        pythons +
        "' ;;\n"
        "esac\n";
    const std::string uv = env.write_tool("uv", script);
    // The two tools come first, followed by the one Python build.
    const auto listed = list_uv(with_tool(ManagerId::Uv, uv), resolve_active_interpreters());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 3u);
    // Tool ids carry a "tool:" prefix. Each tool's path, and its only size path, is its folder
    // under the tools folder.
    EXPECT_EQ((*listed)[0].id, "tool:black");
    EXPECT_EQ((*listed)[0].name, "black");
    EXPECT_EQ((*listed)[0].version, "24.1.0");
    EXPECT_EQ((*listed)[0].path, tools + "/black");
    EXPECT_EQ((*listed)[0].size_paths, (std::vector<std::string>{tools + "/black"}));
    EXPECT_EQ((*listed)[1].id, "tool:ruff");
    EXPECT_EQ((*listed)[2].name, "Python");
    EXPECT_EQ((*listed)[2].version, "3.12.4");

    // If "python dir" fails, the builds are left out but the tools are still listed.
    env.set("NO_PYTHON_DIR", "1");
    const auto tools_only = list_uv(with_tool(ManagerId::Uv, uv), resolve_active_interpreters());
    ASSERT_TRUE(tools_only);
    EXPECT_EQ(tools_only->size(), 2u);

    // A failing tool list fails the listing; without uv there is nothing to run.
    env.write_tool("uv",
                   "#!/bin/sh\n[ \"$2\" = list ] && { echo 'error: broken' >&2; exit 2; }\n"
                   "echo /x\n");
    const auto failed = list_uv(with_tool(ManagerId::Uv, uv), resolve_active_interpreters());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "uv tool list failed: error: broken");
    // With no executable, list_uv reports ToolMissing.
    ManagerEntry missing = with_tool(ManagerId::Uv, uv);
    missing.executable.reset();
    const auto not_installed = list_uv(missing, resolve_active_interpreters());
    ASSERT_FALSE(not_installed);
    EXPECT_EQ(not_installed.error().kind, CommandErrorKind::ToolMissing);
    EXPECT_EQ(not_installed.error().message, "uv is not installed");
}

// uv's names as it wrote them: a name that is not UTF-8 keeps its bytes, beside its
// look-alike; a name that is no folder's of its own ("..", the tools folder's parent) refuses
// the listing rather than pointing at a folder above.
TEST(ListUv, NamesAreBytesAndNeverLeadOutOfTheToolsFolder) {
    IsolatedEnv env;
    const std::string tools = env.dir().str() + "/uv/tools";
    const auto uv = [&](const std::string& listed) {
        return env.write_tool("uv",
                              "#!/bin/sh\n"
                              "case \"$1 $2\" in\n"
                              "  'tool dir') echo '" +
                                  tools +
                                  "' ;;\n"
                                  "  'tool list') printf '" +
                                  listed +
                                  "' ;;\n"
                                  "  *) exit 2 ;;\n"
                                  "esac\n");
    };
    // The first name holds the single byte 0xE9. The second holds the UTF-8 bytes of the
    // replacement character, which a lossy conversion of the first would turn into.
    const auto listed =
        list_uv(with_tool(ManagerId::Uv, uv("caf\\351 v1.0\\ncaf\\357\\277\\275 v2.0\\n")),
                resolve_active_interpreters());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].path, tools + "/caf\xe9");
    EXPECT_EQ((*listed)[0].size_paths, (std::vector<std::string>{tools + "/caf\xe9"}));
    EXPECT_EQ((*listed)[1].path, tools + "/caf\xef\xbf\xbd");
    // The two names must keep separate ids as well as separate paths.
    EXPECT_NE((*listed)[0].id, (*listed)[1].id);

    // Each of these names resolves to the tools folder or above it. Although "black" is valid and
    // listed first, the whole listing fails with an Io error.
    for (const std::string name : {".", "..", "../../x", "x/../.."}) {
        const auto refused =
            list_uv(with_tool(ManagerId::Uv, uv("black v1.0\\n" + name + " v1.0\\n")),
                    resolve_active_interpreters());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind, CommandErrorKind::Io) << name;
        EXPECT_TRUE(refused.error().message.starts_with(
            "uv's package list could not be read: it names the tool \""))
            << refused.error().message;
        EXPECT_TRUE(refused.error().message.ends_with("\", which is not a folder name"))
            << refused.error().message;
    }
}

// ---- pipx ----------------------------------------------------------------------------------

TEST(PipxDescription, AppsAndPythonVersion) {
    // Passing metadata=false leaves the metadata absent. Passing nullopt for apps leaves the main
    // package absent.
    auto venv = [](std::optional<std::vector<std::string>> apps, std::optional<std::string> python,
                   bool metadata = true) {
        PipxVenv out;
        if (!metadata) return out;
        out.metadata = PipxMetadata{};
        out.metadata->python_version = std::move(python);
        if (apps) out.metadata->main_package = PipxPackage{"pkg", "1.0", *apps};
        return out;
    };
    struct Case {
        PipxVenv venv;
        std::optional<std::string> expected;
    };
    // The description gives the apps (one, "a and b", or the first two and "N more", with five
    // apps giving "3 more"), then " · " and the Python version. Either part may be missing. With
    // neither part there is no description.
    const std::vector<Case> cases = {
        {venv({}, {}, false), std::nullopt},
        {venv(std::nullopt, "Python 3.11.2"), "Python 3.11.2"},
        {venv(std::vector<std::string>{}, "Python 3.11.2"), "Python 3.11.2"},
        {venv(std::vector<std::string>{}, std::nullopt), std::nullopt},
        {venv(std::vector<std::string>{"black"}, std::nullopt), "Provides black"},
        {venv(std::vector<std::string>{"black", "blackd"}, "Python 3.11.2"),
         "Provides black and blackd · Python 3.11.2"},
        {venv(std::vector<std::string>{"a", "b", "c", "d", "e"}, "Python 3.12"),
         "Provides a, b and 3 more · Python 3.12"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(pipx_description(cases[i].venv), cases[i].expected) << i;
}

TEST(ReadPipxList, NullsMissingPartsAndArrays) {
    // The venvs here show a full object, null metadata, metadata without a main package, null
    // fields, and an array form. In the array form the main package is given as a list (package,
    // version, apps) followed by the Python version.
    const auto list = read_pipx_list(
        R"({"pipx_spec_version":"0.1","venvs":{)"
        R"("zeta":{"metadata":{"main_package":{"package":"Zeta","package_version":"2.0",)"
        R"("apps":["z"],"app_paths":[]},"python_version":"Python 3.11.2"}},)"
        R"("nulled":{"metadata":null},)"
        R"("nomain":{"metadata":{"python_version":"Python 3.12.0"}},)"
        R"("nullmain":{"metadata":{"main_package":null,"python_version":null}},)"
        R"("array":[[["Arr","1.0",["a"]],"Python 3.10"]]}})");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->venvs.size(), 5u);
    // The venvs are kept in key order, so "array" comes first of the five.
    EXPECT_EQ(list->venvs.begin()->first, "array");
    // The array form gives the same description as the object form.
    EXPECT_EQ(pipx_description(list->venvs.at("array")), "Provides a · Python 3.10");
    EXPECT_FALSE(list->venvs.at("nulled").metadata);
    EXPECT_FALSE(list->venvs.at("nomain").metadata->main_package);
    EXPECT_FALSE(list->venvs.at("nullmain").metadata->main_package);
    EXPECT_EQ(list->venvs.at("zeta").metadata->main_package->package, "Zeta");
    // An object with no "venvs" key reads as an empty list.
    const auto empty = read_pipx_list("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->venvs.empty());
    // These are rejected: apps given as a string, venvs given as an array, a top-level array, and
    // empty text.
    for (const char* broken : {R"({"venvs":{"x":{"metadata":{"main_package":{"apps":"a"}}}}})",
                               R"({"venvs":[]})", "[1,2]", ""}) {
        EXPECT_FALSE(read_pipx_list(broken)) << broken;
    }
}

TEST(ListPipx, EnvironmentsFolderFromPipxOrItsDefaults) {
    IsolatedEnv env;
    env.link_host_tool("cat");
    const std::string venvs = env.home() + "/.local/share/pipx/venvs";
    // This creates pipx's default environments folder under the isolated home. Only "black" gets a
    // folder.
    env.dir().mkdir("home/.local/share/pipx/venvs/black");
    const std::string list =
        R"({"venvs":{"black":{"metadata":{"main_package":{"package":"black",)"
        R"("package_version":"24.1.0","apps":["black","blackd"]},"python_version":"Python 3.11.2"}},)"
        R"("tool":{"metadata":null}}})";
    auto pipx = [&](std::string_view folder_answer) {
        return env.write_tool("pipx",
                              "#!/bin/sh\n"
                              "if [ \"$1\" = environment ]; then echo '" +
                                  std::string(folder_answer) + "'; exit 0; fi\ncat <<'EOF'\n" +
                                  list + "\nEOF\n");
    };
    // An absolute answer, a relative one and an empty one all end at the default folder, because
    // that folder exists.
    for (const std::string& answer : {venvs, std::string("relative/venvs"), std::string("")}) {
        SCOPED_TRACE(answer);
        const auto listed =
            list_pipx(with_tool(ManagerId::Pipx, pipx(answer)), resolve_active_interpreters());
        ASSERT_TRUE(listed) << listed.error().message;
        ASSERT_EQ(listed->size(), 2u);
        const PackageEntry& black = (*listed)[0];
        EXPECT_EQ(black.id, "black");
        EXPECT_EQ(black.version, "24.1.0");
        EXPECT_EQ(black.path, venvs + "/black");
        EXPECT_EQ(black.description, "Provides black and blackd · Python 3.11.2");
        // The "tool" venv has null metadata. It is still listed with no description, at a path
        // whose folder was never made.
        EXPECT_EQ((*listed)[1].name, "tool");
        EXPECT_EQ((*listed)[1].description, std::nullopt);
        EXPECT_EQ((*listed)[1].path, venvs + "/tool");
    }
    // With the default folder gone, a relative answer leaves no folder to use, and the listing
    // fails.
    fs::remove_all(env.home() + "/.local/share/pipx");
    const auto lost =
        list_pipx(with_tool(ManagerId::Pipx, pipx("relative")), resolve_active_interpreters());
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message,
              "pipx's package list could not be read: its environments folder was not found");
    // This creates the other default folder. The environment command fails, and the list's venvs
    // is a number, so the error reported is the list's type error.
    env.dir().mkdir("home/.local/pipx/venvs");
    env.write_tool("pipx", "#!/bin/sh\n[ \"$1\" = environment ] && exit 1\necho '{\"venvs\":1}'\n");
    const auto broken =
        list_pipx(with_tool(ManagerId::Pipx, env.bin() + "/pipx"), resolve_active_interpreters());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with(
        "pipx's package list could not be read: invalid type: integer `1`, expected a map"))
        << broken.error().message;
}

// A home whose path is not UTF-8: Python's writer escapes each such byte, and the list is read
// with the bytes put back, each environment at its own folder.
TEST(ListPipx, NamesThatAreNotUtf8AsPythonWritesThem) {
    IsolatedEnv env;
    env.link_host_tool("cat");
    const std::string venvs = env.home() + "/.local/share/pipx/venvs";
    // Two folders are made: one with the raw 0xE9 byte and one with the replacement character's
    // bytes.
    env.dir().mkdir("home/.local/share/pipx/venvs/caf\xe9");
    env.dir().mkdir("home/.local/share/pipx/venvs/caf\xef\xbf\xbd");
    const std::string escaped_home = env.home() + "/caf\\udce9";
    // The first key should map back to the raw-byte folder, and the second to the
    // replacement-character folder.
    const std::string list =
        R"({"venvs":{"caf\udce9":{"metadata":{"main_package":{"package":"caf\udce9",)"
        R"("package_version":"1.0","apps":["x"],"app_paths":[{"__Path__":")" +
        escaped_home +
        R"(/.local/bin/x","__type__":"Path"}]},"python_version":"Python 3.11.2"}},)"
        R"("caf\ufffd":{"metadata":null}}})";
    const std::string pipx =
        env.write_tool("pipx", "#!/bin/sh\nif [ \"$1\" = environment ]; then echo '" + venvs +
                                   "'; exit 0; fi\ncat <<'EOF'\n" + list + "\nEOF\n");
    const auto listed = list_pipx(with_tool(ManagerId::Pipx, pipx), resolve_active_interpreters());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    // Each entry lands at its own folder, and their ids differ.
    EXPECT_EQ((*listed)[0].path, venvs + "/caf\xe9");
    EXPECT_EQ((*listed)[0].version, "1.0");
    EXPECT_EQ((*listed)[1].path, venvs + "/caf\xef\xbf\xbd");
    EXPECT_NE((*listed)[0].id, (*listed)[1].id);
}

// An environment name that is no folder's of its own would put the entry at the environments
// folder or above it: the listing is refused instead.
TEST(ListPipx, NamesThatLeadOutOfTheEnvironmentsFolderAreRefused) {
    IsolatedEnv env;
    env.link_host_tool("cat");
    const std::string venvs = env.home() + "/.local/share/pipx/venvs";
    env.dir().mkdir("home/.local/share/pipx/venvs/black");
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../../x", "a/b", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        std::string key;
        for (const char c : name) key += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        // "black" is valid and comes first, yet a single bad name refuses the whole listing.
        const std::string list =
            R"({"venvs":{"black":{"metadata":null},")" + key + R"(":{"metadata":null}}})";
        const std::string pipx =
            env.write_tool("pipx", "#!/bin/sh\nif [ \"$1\" = environment ]; then echo '" + venvs +
                                       "'; exit 0; fi\ncat <<'EOF'\n" + list + "\nEOF\n");
        const auto refused =
            list_pipx(with_tool(ManagerId::Pipx, pipx), resolve_active_interpreters());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, CommandErrorKind::Io);
        EXPECT_TRUE(refused.error().message.starts_with(
            "pipx's package list could not be read: it names the environment \""))
            << refused.error().message;
    }
}

// ---- pip -----------------------------------------------------------------------------------

// A python3 that is not externally managed, with a user site of the test's own.
TEST(ListPip, PackagesOfAPythonThatAllowsRemoval) {
    IsolatedEnv env;
    const std::string site = env.dir().str() + "/site";
    env.dir().write("site/rich/__init__.py", "r");
    env.dir().write("site/rich-13.7.0.dist-info/RECORD", "rich/__init__.py,,\n");
    env.dir().write("site/rich-13.7.0.dist-info/top_level.txt", "rich\n");
    auto python = [&](std::string_view probe, std::string_view list) {
        return env.write_tool("python3",
                              "#!/bin/sh\n"
                              "if [ \"$1\" = -c ]; then echo '" +
                                  std::string(probe) + "'; exit 0; fi\necho '" + std::string(list) +
                                  "'\n");
    };
    // The probe's object form names the user site and says the Python is not externally managed.
    const std::string probe = R"({"userSite": ")" + site + R"(", "externallyManaged": false})";
    // "gone" has no distribution folder in the site.
    const std::string list =
        R"([{"name": "rich", "version": "13.7.0"}, {"name": "gone", "version": "1"}])";
    const auto listed =
        list_pip(with_tool(ManagerId::Pip, python(probe, list)), resolve_active_interpreters());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].path, site + "/rich");
    // Not being externally managed makes the packages removable with no note.
    EXPECT_TRUE((*listed)[0].removable);
    EXPECT_EQ((*listed)[0].note, std::nullopt);
    // A package without a distribution folder is still listed, but with no path.
    EXPECT_EQ((*listed)[1].path, std::nullopt);

    struct Failure {
        std::string probe;
        std::string list;
        std::string message_start;
    };
    // A probe that is not JSON, or is empty, fails with an error named after python3. A list entry
    // that lacks its version, or a list that is not JSON, fails with an error named after pip.
    // Every one of these failures is an Io error.
    const std::vector<Failure> failures = {
        {"no json here", list, "python3's package list could not be read: "},
        {"", list, "python3's package list could not be read: "},
        {probe, R"([{"name": "rich"}])",
         "pip's package list could not be read: missing field `version`"},
        {probe, "Defaulting to user installation", "pip's package list could not be read: "},
    };
    for (const Failure& f : failures) {
        const auto failed = list_pip(with_tool(ManagerId::Pip, python(f.probe, f.list)),
                                     resolve_active_interpreters());
        ASSERT_FALSE(failed) << f.probe << f.list;
        EXPECT_EQ(failed.error().kind, CommandErrorKind::Io);
        EXPECT_TRUE(failed.error().message.starts_with(f.message_start)) << failed.error().message;
    }
    // The probe's other accepted form: the user site and the flag as an array.
    const auto array_probe =
        list_pip(with_tool(ManagerId::Pip, python(R"([")" + site + R"(", true])", list)),
                 resolve_active_interpreters());
    ASSERT_TRUE(array_probe) << array_probe.error().message;
    EXPECT_FALSE((*array_probe)[0].removable);
}

}  // namespace
}  // namespace vantorel::packages
