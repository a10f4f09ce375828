#include "base/paths.h"
#include "platform/env.h"
#include "platform/opener.h"

namespace vantorel::platform {
namespace {

/// The freedesktop.org opener, used unless the fixed-program seam names a stand-in.
constexpr std::string_view kXdgOpen = "/usr/bin/xdg-open";

std::string opener_program() {
    auto path = system_tool_path(SystemTool::Open);
    if (path != system_tool_row(SystemTool::Open).path) return path;
    return std::string(kXdgOpen);
}

}  // namespace

OpenerCall opener_call(OpenAction action, const std::string& target) {
    // xdg-open takes exactly one operand and no "--": a relative path that begins with "-" is
    // written as "./-..." so that it is never read as an option. Revealing opens the item's
    // folder; the freedesktop.org opener has no way to select the item itself.
    switch (action) {
        case OpenAction::Link:
            return {opener_program(), {target}};
        case OpenAction::Path:
            return {opener_program(), {target.starts_with('-') ? "./" + target : target}};
        case OpenAction::Reveal:
            return {opener_program(), {parent_of(target)}};
    }
    return {opener_program(), {target}};
}

std::optional<OpenerCall> application_call(const std::string& app) {
    auto path = system_tool_path(SystemTool::Open);
    if (path == system_tool_row(SystemTool::Open).path) return std::nullopt;
    return OpenerCall{std::move(path), {"-a", app}};
}

}  // namespace vantorel::platform
