/*
 * Builds the command that has the system's open tool show a link, open a path or reveal a path,
 * and one that opens an application by name.
 */
#include "platform/env.h"
#include "platform/opener.h"

namespace vantorel::platform {

OpenerCall opener_call(OpenAction action, const std::string& target) {
    const auto program = system_tool_path(SystemTool::Open);
    switch (action) {
        case OpenAction::Link:
            return {program, {target}};
        case OpenAction::Path:
            // "--" ends the options, so a path that begins with "-" is still read as a path.
            return {program, {"--", target}};
        case OpenAction::Reveal:
            return {program, {"-R", "--", target}};
    }
    return {program, {target}};
}

std::optional<OpenerCall> application_call(const std::string& app) {
    return OpenerCall{system_tool_path(SystemTool::Open), {"-a", app}};
}

}  // namespace vantorel::platform
