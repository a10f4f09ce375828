// The package managers' whole fixture home for the browser tests: lays it out, prints one line
// of JSON ({"root", "home", "brewPrefix", "packages", "env"}, where "env" is every variable the
// host must run with) and keeps the home until its standard input closes, then removes it.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/package_home.h"

extern char** environ;

int main() {
    using nlohmann::json;
    vantorel::testing::PackageHome home;
    const auto whole = home.whole_home();

    json env = json::object();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view pair(*entry);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        env[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    }
    json packages = json::array();
    for (const auto& [manager, id] : whole.real_packages)
        packages.push_back({{"managerId", manager}, {"packageId", id}});
    std::cout << json{{"root", home.dir().str()},
                      {"home", home.home()},
                      {"brewPrefix", whole.brew_prefix},
                      {"packages", packages},
                      {"env", env}}
                     .dump()
              << std::endl;

    // The test closes the pipe when it is done, or the pipe closes as the test ends.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
