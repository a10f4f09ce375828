// A whole home for the package managers: real installs of every tool Debian or npm has here,
// stand-ins for the macOS programs, and macOS-layout trees for the version managers.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/package_home.h"

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// Builds a minimal Info.plist text holding the bundle name and a JavaVM dictionary with
// JVMVersion.
std::string info_plist(std::string_view name, std::string_view version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>" +
           std::string(name) + "</string><key>JavaVM</key><dict><key>JVMVersion</key><string>" +
           std::string(version) + "</string></dict></dict></plist>\n";
}

}  // namespace

PackageHome::WholeHome PackageHome::whole_home() {
    WholeHome out;
    const std::string h = home();
    // Records a nonzero exit as a non-fatal failure showing the tool's output, and returns whether
    // it succeeded so the caller can decide what to list.
    auto ok = [](const HomeRun& run, std::string_view what) {
        EXPECT_EQ(run.status, 0) << what << ": " << run.output;
        return run.status == 0;
    };
    for (const char* tool :
         {"npm", "pnpm", "yarn", "bun", "pipx", "python3", "cargo", "gem", "ruby", "go", "deno"})
        EXPECT_TRUE(link_tool(tool)) << tool << " is not installed (scripts/install-deps.sh)";
    for (const char* host : {"cat", "rm", "basename"}) link_host_tool(host);

    // Node.js: one global package per manager, from a packed tarball (offline).
    const NodeTarballs tarballs = node_tarballs();
    // The prefix is given to the install through its run environment and afterwards through set,
    // so later steps use the same global folder.
    const std::string npm_prefix = h + "/.npm-global";
    if (ok(run({"npm", "install", "-g", "--offline", tarballs.tool},
               {{"npm_config_prefix", npm_prefix}}),
           "npm"))
        out.real_packages.emplace_back("npm", "hello-tool");
    set("npm_config_prefix", npm_prefix);
    const std::string pnpm_home = h + "/.local/share/pnpm";
    // pnpm's global install needs its home on PATH; the tool links in bin() come after it, then
    // /usr/bin and /bin.
    const std::string tool_path = pnpm_home + ":" + bin();
    if (ok(run({"pnpm", "add", "-g", "--offline", tarballs.tool},
               {{"PNPM_HOME", pnpm_home}, {"PATH", tool_path + ":/usr/bin:/bin"}}),
           "pnpm"))
        out.real_packages.emplace_back("pnpm", "hello-tool");
    set("PNPM_HOME", pnpm_home);
    set("VANTOREL_TOOL_PATH", tool_path);
    // Run as root, Yarn would use folders under /usr/local: the home's settings keep it inside.
    dir().write("home/.yarnrc",
                "global-folder \"" + h + "/.config/yarn/global\"\nprefix \"" + h + "/.yarn\"\n");
    // The .yarnrc written just above must exist before this install, since it is what keeps Yarn's
    // folders inside the home.
    if (ok(run({"yarn", "global", "add", "--offline", tarballs.tool},
               {{"YARN_CACHE_FOLDER", h + "/.cache/yarn"}}),
           "yarn"))
        out.real_packages.emplace_back("yarn", "hello-tool");
    set("YARN_CACHE_FOLDER", h + "/.cache/yarn");
    // Bun's install folder and its cache both go under the home.
    const std::map<std::string, std::string> bun_env = {{"BUN_INSTALL", h + "/.bun"},
                                                        {"XDG_CACHE_HOME", h + "/.cache"}};
    if (ok(run({"bun", "add", "-g", tarballs.tool}, bun_env), "bun"))
        out.real_packages.emplace_back("bun", "hello-tool");
    for (const auto& [name, value] : bun_env) set(name, value);

    // The installs below share no folder and every variable they read is set by now, so they
    // run side by side (nothing sets a variable until all of them are done). Each says whether
    // its package can be uninstalled by its own command.
    // Python: a pipx environment and a user package of Debian's externally managed Python.
    auto python = std::async(std::launch::async, [&] {
        // Without the wheel neither Python install can run, so the task fails early and lists
        // nothing.
        const auto wheel = python_wheel();
        if (!wheel) {
            ADD_FAILURE() << "the Python wheel could not be built";
            return false;
        }
        // Only pipx's result decides the listed package; the pip user install is checked but not
        // listed.
        const bool pipx = ok(run({"pipx", "install", *wheel}, {{"PIP_NO_INDEX", "1"}}), "pipx");
        ok(run({"python3", "-m", "pip", "install", "--user", "--break-system-packages",
                "--no-index", "--disable-pip-version-check", *wheel}),
           "pip");
        return pipx;
    });
    // Cargo, RubyGems, Go and Deno.
    auto cargo = std::async(std::launch::async, [&] {
        return ok(
            run({"cargo", "install", "--offline", "--path", cargo_crate("twotools", {"alpha"})}),
            "cargo");
    });
    auto gem = std::async(std::launch::async, [&] {
        const auto file = gem_file("hellofixture");
        if (!file) {
            ADD_FAILURE() << "the gem could not be built";
            return false;
        }
        return ok(run({"gem", "install", "--user-install", "--local", "--no-document", *file}),
                  "gem");
    });
    auto go = std::async(std::launch::async, [&] {
        // A shell first changes into the module folder and runs go install there. GOPROXY off and
        // GOTOOLCHAIN local keep go from downloading modules or another toolchain.
        return ok(run({"sh", "-c", "cd '" + go_module("gohello") + "' && go install ."},
                      {{"CGO_ENABLED", "0"}, {"GOPROXY", "off"}, {"GOTOOLCHAIN", "local"}}),
                  "go");
    });
    auto deno = std::async(std::launch::async, [&] {
        return ok(run({"deno", "install", "-g", "-n", "hi", deno_script("hi")},
                      {{"DENO_NO_UPDATE_CHECK", "1"}}),
                  "deno");
    });
    // get() waits for each task in turn. Go and Deno are awaited too, but their packages are not
    // listed.
    if (python.get()) out.real_packages.emplace_back("pipx", "pyhello");
    if (cargo.get()) out.real_packages.emplace_back("cargo", "twotools");
    if (gem.get()) out.real_packages.emplace_back("gem", "hellofixture@1.0.0");
    (void)go.get();
    (void)deno.get();

    // Homebrew: a stand-in brew over a Cellar outside the home.
    out.brew_prefix = dir().str() + "/homebrew";
    // The Cellar lies under the temporary folder beside home, so it is outside the home tree.
    const std::string cellar = out.brew_prefix + "/Cellar";
    // Two kegs of 20000 and 8000 bytes; the info document gives node a linked keg and wget none.
    dir().write("homebrew/Cellar/node/22.1.0/bin/node", std::string(20000, 'n'));
    dir().write("homebrew/Cellar/wget/1.24/bin/wget", std::string(8000, 'w'));
    dir().mkdir("homebrew/Caskroom");
    dir().mkdir("homebrew/cache");
    const std::string document =
        dir()
            .write(
                "homebrew/info.json",
                R"({"formulae":[{"name":"node","linked_keg":"22.1.0","installed":)"
                R"([{"version":"22.1.0","installed_on_request":true}]},)"
                R"({"name":"wget","installed":[{"version":"1.24","installed_on_request":true}]}],)"
                R"("casks":[]})")
            .string();
    write_tool("brew",
               "#!/bin/sh\ncase \"$*\" in\n"
               "  --version) echo 'Homebrew 4.3.0' ;;\n"
               "  --cellar) echo '" +
                   cellar +
                   "' ;;\n"
                   "  --caskroom) echo '" +
                   out.brew_prefix +
                   "/Caskroom' ;;\n"
                   "  --cache) echo '" +
                   out.brew_prefix +
                   "/cache' ;;\n"
                   "  'info --json=v2 --installed') cat '" +
                   document +
                   "' ;;\n"
                   "  'cleanup -n') echo '==> This operation would free approximately "
                   "4KB of disk space.' ;;\n"
                   "  *) exit 1 ;;\n"
                   "esac\n");

    // pyenv with two versions, the second the default; uv's tools run on each of them.
    for (const char* version : {"3.12.1", "3.11.9"}) {
        // Each pyenv version gets a 12000-byte python3 and one site package, six, with its RECORD;
        // the version file below picks 3.11.9, the second one.
        const std::string base = ".pyenv/versions/" + std::string(version);
        dir().write("home/" + base + "/bin/python3", std::string(12000, 'p'));
        dir().write("home/" + base + "/lib/python3/site-packages/six-1.16.0.dist-info/RECORD",
                    "six.py,,\n");
        dir().write("home/" + base + "/lib/python3/site-packages/six.py", std::string(3000, 's'));
    }
    dir().write("home/.pyenv/bin/pyenv", "#!/bin/sh\n");
    dir().write("home/.pyenv/version", "3.11.9\n");
    const std::string uv_tools = h + "/.local/share/uv/tools";
    // Each uv tool's pyvenv.cfg sets home to one pyenv version's bin folder, ruff on 3.12.1 and
    // black on 3.11.9.
    dir().write("home/.local/share/uv/tools/ruff/pyvenv.cfg",
                "home = " + h + "/.pyenv/versions/3.12.1/bin\n");
    dir().write("home/.local/share/uv/tools/black/pyvenv.cfg",
                "home = " + h + "/.pyenv/versions/3.11.9/bin\n");
    // A 9000-byte Python in the folder that "uv python dir" prints.
    dir().write("home/.local/share/uv/python/cpython-3.13.0-linux-x86_64-gnu/bin/python3",
                std::string(9000, 'u'));
    // "tool list" prints each tool with its version, then its programs after a dash.
    write_tool("uv",
               "#!/bin/sh\ncase \"$*\" in\n"
               "  --version) echo 'uv 0.4.18' ;;\n"
               "  'tool dir') echo '" +
                   uv_tools +
                   "' ;;\n"
                   "  'tool list') printf 'black v24.8.0\\n- black\\nruff v0.6.9\\n- ruff\\n' "
                   ";;\n"
                   "  'python dir') echo '" +
                   h +
                   "/.local/share/uv/python' ;;\n"
                   "  *) exit 1 ;;\n"
                   "esac\n");

    // rustup with its own toolchains, the stable one the default.
    dir().write("home/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/lib/librustc.so",
                std::string(40000, 'r'));
    dir().write("home/.rustup/toolchains/nightly-x86_64-unknown-linux-gnu/bin/rustc",
                std::string(9000, 'r'));
    write_tool("rustup",
               "#!/bin/sh\ncase \"$*\" in\n"
               "  --version) echo 'rustup 1.27.1 (54dd3d00f 2024-04-24)' ;;\n"
               "  'toolchain list') printf 'stable-x86_64-unknown-linux-gnu "
               "(default)\\nnightly-x86_64-unknown-linux-gnu\\n' ;;\n"
               "  *) exit 1 ;;\n"
               "esac\n");

    // Xcode's simulators and a JDK, through their fixed programs.
    const std::string developer = dir().str() + "/Xcode.app/Contents/Developer";
    dir().write("Xcode.app/Contents/Developer/usr/bin/simctl", "x");
    write_system_tool(platform::SystemTool::XcodeSelect, "#!/bin/sh\necho '" + developer + "'\n");
    write_system_tool(platform::SystemTool::Xcrun,
                      "#!/bin/sh\n[ \"$*\" = 'simctl runtime list -j' ] || exit 1\n"
                      "echo '{\"A1\": {\"identifier\": \"A1\", \"version\": \"17.5\", "
                      "\"deletable\": true, \"sizeBytes\": 7340032, "
                      "\"platformIdentifier\": \"com.apple.platform.iphonesimulator\"}}'\n");
    const std::string jdk = h + "/Library/Java/JavaVirtualMachines/temurin-21.jdk";
    dir().write("home/Library/Java/JavaVirtualMachines/temurin-21.jdk/Contents/Info.plist",
                info_plist("Temurin 21", "21.0.3"));
    dir().write("home/Library/Java/JavaVirtualMachines/temurin-21.jdk/Contents/Home/bin/java",
                std::string(15000, 'j'));
    write_system_tool(platform::SystemTool::JavaHome,
                      "#!/bin/sh\necho '" + jdk + "/Contents/Home'\n");

    // nvm with two Node.js versions and a global package; asdf with one.
    dir().write("home/.nvm/nvm.sh", "# nvm\n");
    // The default alias names major version 20, which matches v20.11.0 of the two installs.
    dir().write("home/.nvm/alias/default", "20\n");
    for (const char* version : {"v20.11.0", "v18.19.0"}) {
        const std::string base = "home/.nvm/versions/node/" + std::string(version);
        // Each nvm version gets a 30000-byte node and the global package left-pad at 1.3.0.
        dir().write(base + "/bin/node", std::string(30000, 'n'));
        dir().write(base + "/lib/node_modules/left-pad/package.json",
                    R"({"name":"left-pad","version":"1.3.0"})");
    }
    dir().write("home/.asdf/bin/asdf", "#!/bin/sh\n");
    dir().write("home/.asdf/installs/nodejs/20.11.0/bin/node", std::string(30000, 'a'));
    // .tool-versions selects the one Node.js version installed under asdf.
    dir().write("home/.tool-versions", "nodejs 20.11.0\n");
    return out;
}

}  // namespace vantorel::testing
