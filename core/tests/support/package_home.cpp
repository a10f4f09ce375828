#include "support/package_home.h"

#include <filesystem>

#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::testing {

namespace fs = std::filesystem;

std::optional<std::string> real_package_tool(std::string_view name) {
    const std::string fixture = std::string(VANTOREL_TEST_TOOLS_BIN) + "/" + std::string(name);
    // The fixture folder wins and is checked only for existence; the system folders need an
    // executable file.
    if (fs::exists(fixture)) return fixture;
    for (const char* folder : {"/usr/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + std::string(name);
        if (shell_env::is_executable_file(path)) return path;
    }
    return std::nullopt;
}

PackageHome::PackageHome() {
    // Each listed variable is unset for the object's life, so the host's values of them do not
    // reach the tools run here.
    for (const char* name : {"PNPM_HOME", "BUN_INSTALL", "NVM_DIR", "FNM_DIR", "PIPX_HOME",
                             "PYENV_ROOT", "RUSTUP_HOME", "CARGO_HOME", "GOPATH", "GOBIN",
                             "GOFLAGS", "DENO_DIR", "NPM_CONFIG_PREFIX", "PIP_USER"})
        set(name, std::nullopt);
    // Scripts of the Node.js tools find node through PATH.
    link_tool("node");
}

bool PackageHome::link_tool(std::string_view name) {
    auto real = real_package_tool(name);
    if (!real) return false;
    const fs::path link = fs::path(bin()) / name;
    std::error_code ignored;
    // create_symlink fails on an existing name, so any earlier link is removed first (a missing
    // one is ignored); the create itself throws on failure.
    fs::remove(link, ignored);
    fs::create_symlink(*real, link);
    return true;
}

HomeRun PackageHome::run(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> full = {"PATH=" + bin() + ":/usr/bin:/bin", "HOME=" + home(),
                                     "TMPDIR=" + dir().str() + "/tmp"};
    // env applies its assignments in order, so an entry of extra named PATH, HOME or TMPDIR
    // replaces the one above; extra entries come in the map's name order.
    for (const auto& [name, value] : extra) full.push_back(name + "=" + value);
    full.insert(full.end(), args.begin(), args.end());
    process::RunOptions options;
    options.timeout_seconds = 600;
    options.working_dir = home();
    // env sets the listed variables on top of the environment it receives, then runs the first of
    // args with the rest as its arguments.
    options.environment = process::ChildEnvironment::Inherited;
    auto result = process::run_program("/usr/bin/env", full, options);
    // A run that could not start gives -1 with the error's message as output, and one with no exit
    // code also gives -1. Output is all of stdout followed by all of stderr, not interleaved.
    if (!result) return {-1, result.error().message};
    return {result->code.value_or(-1), result->stdout_text + result->stderr_text};
}

std::string go_built_bytes() {
    // The literal is split because a \x escape takes every hex digit that follows, and E and F are
    // hex digits; the space after \xff ends that escape the same way.
    return std::string(
               "\x7f"
               "ELF") +
           std::string(64, '\0') + "\xff Go buildinf:" + std::string(64, '\0');
}

std::string brew_stand_in(const std::string& document_file, const std::string& cellar_answer,
                          const std::string& caskroom_answer, const std::string& cache_answer) {
    // case matches "$*", all arguments joined by single spaces, so the quoted patterns match the
    // two multi-word commands exactly; the three answers are pasted in as shell commands.
    return "#!/bin/sh\n"
           "case \"$*\" in\n"
           "  --version) echo 'Homebrew 4.3.0' ;;\n"
           "  --cellar) " +
           cellar_answer + " ;;\n  --caskroom) " + caskroom_answer + " ;;\n  --cache) " +
           cache_answer +
           " ;;\n"
           "  'info --json=v2 --installed') cat '" +
           document_file +
           "' ;;\n"
           "  'cleanup -n') echo '==> This operation would free approximately 2KB of disk "
           "space.' ;;\n"
           "  *) exit 2 ;;\n"
           "esac\n";
}

std::string jdk_info_plist(std::string_view name, std::string_view short_version,
                           std::string_view jvm_version) {
    std::string body = "<key>CFBundleName</key><string>" + std::string(name) +
                       "</string><key>CFBundleShortVersionString</key><string>" +
                       std::string(short_version) + "</string>";
    if (!jvm_version.empty())
        body += "<key>JavaVM</key><dict><key>JVMVersion</key><string>" + std::string(jvm_version) +
                "</string></dict>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

std::string PackageHome::cargo_crate(std::string_view name,
                                     const std::vector<std::string>& commands) const {
    const std::string relative = "src/" + std::string(name);
    std::string manifest = "[package]\nname = \"" + std::string(name) +
                           "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
    // Each command gets a [[bin]] target and a source that prints its name: name "tool" with
    // commands {"a", "b"} gives src/tool/src/a.rs and src/tool/src/b.rs under the temporary
    // folder.
    for (const std::string& command : commands) {
        manifest += "\n[[bin]]\nname = \"" + command + "\"\npath = \"src/" + command + ".rs\"\n";
        dir().write(relative + "/src/" + command + ".rs",
                    "fn main() { println!(\"" + command + "\"); }\n");
    }
    // The manifest is written after the loop because it must hold every [[bin]] section.
    dir().write(relative + "/Cargo.toml", manifest);
    return dir().str() + "/" + relative;
}

std::optional<std::string> PackageHome::gem_file(std::string_view name) const {
    const std::string gem(name);
    const std::string relative = "src/" + gem;
    dir().write(relative + "/" + gem + ".gemspec",
                "Gem::Specification.new do |s|\n"
                "  s.name = '" +
                    gem +
                    "'\n"
                    "  s.version = '1.0.0'\n"
                    "  s.summary = 'A fixture gem'\n"
                    "  s.authors = ['Fixture']\n"
                    "  s.license = 'MIT'\n"
                    "  s.files = ['lib/" +
                    gem + ".rb', 'bin/" + gem +
                    "']\n"
                    "  s.executables = ['" +
                    gem +
                    "']\n"
                    "end\n");
    dir().write(relative + "/lib/" + gem + ".rb", "module Fixture; end\n" + std::string(3000, '#'));
    write_executable(dir().path() / relative / "bin" / gem, "#!/usr/bin/env ruby\nputs 'hi'\n");
    const std::string folder = dir().str() + "/" + relative;
    // gem build runs inside the gem's folder so the gemspec's relative files and executables
    // resolve there.
    const auto built = run({"sh", "-c", "cd '" + folder + "' && gem build " + gem + ".gemspec"});
    // gem build names its output <name>-<version>.gem, and the version is fixed at 1.0.0 in the
    // gemspec above.
    const std::string file = folder + "/" + gem + "-1.0.0.gem";
    if (built.status != 0 || !fs::exists(file)) return std::nullopt;
    return file;
}

std::string PackageHome::go_module(std::string_view name) const {
    const std::string relative = "src/" + std::string(name);
    // The module path is example.com/<name>, so go install of this folder yields a command named
    // after its last element.
    dir().write(relative + "/go.mod", "module example.com/" + std::string(name) + "\n\ngo 1.19\n");
    dir().write(relative + "/main.go",
                "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(\"hi\") }\n");
    return dir().str() + "/" + relative;
}

std::string PackageHome::deno_script(std::string_view name) const {
    const std::string relative = "src/" + std::string(name) + ".ts";
    dir().write(relative, "console.log('hi');\n");
    return dir().str() + "/" + relative;
}

std::string PackageHome::node_package(std::string_view name) const {
    const std::string folder = dir().str() + "/src/" + std::string(name);
    dir().write("src/" + std::string(name) + "/package.json",
                "{\"name\":\"" + std::string(name) + "\",\"version\":\"1.0.0\",\"bin\":{\"" +
                    std::string(name) + "\":\"cli.js\"}}");
    dir().write("src/" + std::string(name) + "/cli.js", "#!/usr/bin/env node\nconsole.log('hi')\n");
    return folder;
}

PackageHome::NodeTarballs PackageHome::node_tarballs() const {
    const std::string src = dir().str() + "/src";
    NodeTarballs out{src + "/hello-tool-2.0.0.tgz", src + "/hello-dep-1.0.0.tgz"};
    // Tarballs left by an earlier call are reused, so packing happens once per home.
    if (fs::exists(out.tool) && fs::exists(out.dependency)) return out;
    dir().write("src/hello-dep/package.json",
                R"({"name":"hello-dep","version":"1.0.0","main":"index.js"})");
    dir().write("src/hello-dep/index.js", "module.exports = 'hello';\n");
    dir().write("src/hello-tool/package.json",
                R"({"name":"hello-tool","version":"2.0.0","bin":{"hello-tool":"cli.js"},)"
                R"("dependencies":{"hello-dep":"file:)" +
                    out.dependency + R"("}})");
    dir().write("src/hello-tool/cli.js",
                "#!/usr/bin/env node\nconsole.log(require('hello-dep'));\n");
    // The dependency is packed before the tool that names it; npm pack writes <name>-<version>.tgz
    // into src, matching the paths in out. The first failure returns empty paths.
    for (const char* name : {"hello-dep", "hello-tool"}) {
        const auto packed =
            run({"npm", "pack", "--offline", "--pack-destination", src, src + "/" + name});
        if (packed.status != 0) return {};
    }
    return out;
}

std::optional<std::string> PackageHome::python_wheel() const {
    const std::string wheel = dir().str() + "/dist/pyhello-1.0.0-py3-none-any.whl";
    // A wheel built by an earlier call is reused.
    if (fs::exists(wheel)) return wheel;
    dir().write("src/pyhello/pyhello/__init__.py", "def main():\n    print('hello')\n");
    dir().write("src/pyhello/pyproject.toml",
                "[build-system]\nrequires = [\"setuptools\"]\n"
                "build-backend = \"setuptools.build_meta\"\n\n"
                "[project]\nname = \"pyhello\"\nversion = \"1.0.0\"\n\n"
                "[project.scripts]\npyhello = \"pyhello:main\"\n\n"
                "[tool.setuptools]\npackages = [\"pyhello\"]\n");
    // --no-index and --no-build-isolation keep pip off the network and build with the installed
    // setuptools, while --no-deps skips dependency resolution; the output is named by the
    // pure-Python wheel convention, py3-none-any.
    const auto built = run({"sh", "-c",
                            "cd '" + dir().str() +
                                "/src/pyhello' && python3 -m pip wheel "
                                "--no-build-isolation --no-deps --no-index "
                                "--disable-pip-version-check -w '" +
                                dir().str() + "/dist' ."});
    if (built.status != 0 || !fs::exists(wheel)) return std::nullopt;
    return wheel;
}

}  // namespace vantorel::testing
