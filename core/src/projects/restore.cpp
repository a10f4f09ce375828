/*
 * Turns a kind of build output into the command that would rebuild it and the care with which it
 * is offered. `restore_and_risk` takes the kind's row from `kKindRows`, derives the command from
 * the row's rule and the project's own files, then derives the risk. The risk switch runs second
 * because `SafeWithCommand` depends on the command the first switch chose.
 */
#include "projects/restore.h"

#include "base/paths.h"
#include "projects/manifests.h"

namespace vantorel::projects {
namespace {

// Npm, and any value outside the enum, leaves the switch and gets "npm install".
std::string_view js_install(JsPackageManager manager) {
    switch (manager) {
        case JsPackageManager::Bun:
            return "bun install";
        case JsPackageManager::Pnpm:
            return "pnpm install";
        case JsPackageManager::Yarn:
            return "yarn";
        case JsPackageManager::Npm:
            break;
    }
    return "npm install";
}

// Npm is the only manager that needs "run" before the script name; it and any unlisted value reach
// the return after the switch.
std::string_view js_build(JsPackageManager manager) {
    switch (manager) {
        case JsPackageManager::Bun:
            return "bun run build";
        case JsPackageManager::Pnpm:
            return "pnpm build";
        case JsPackageManager::Yarn:
            return "yarn build";
        case JsPackageManager::Npm:
            break;
    }
    return "npm run build";
}

// A plain text search for "sdk: flutter" anywhere in the pubspec decides; a missing or unreadable
// pubspec counts as Dart.
bool is_flutter(std::string_view project) {
    const std::optional<std::string> pubspec = read_text_file(join_path(project, "pubspec.yaml"));
    return pubspec && pubspec->find("sdk: flutter") != std::string::npos;
}

}  // namespace

std::string_view risk_text(Risk risk) {
    return risk == Risk::Review ? "review" : "safe";
}

RestoreAndRisk restore_and_risk(fsutil::ArtifactKind kind, std::string_view project,
                                std::string_view root, std::string_view folder) {
    // The row is picked by position, so `kKindRows` must list kinds in the enum's order; the row's
    // own `kind` field is not checked here.
    const KindRow& row = kKindRows[static_cast<std::size_t>(kind)];
    // Computed once for both switches: `JsInstall` needs it for the command, and
    // `SafeWithManifest` needs it for the risk.
    const bool has_manifest = is_file(join_path(project, "package.json"));
    RestoreAndRisk out;
    switch (row.restore) {
        case RestoreRule::None:
            break;
        case RestoreRule::Fixed:
            out.restore = std::string(row.command);
            break;
        case RestoreRule::JsInstall:
            // Without package.json there is no install command, and node_modules'
            // `SafeWithManifest` risk then becomes review.
            if (has_manifest)
                out.restore = std::string(js_install(js_package_manager(project, root)));
            break;
        case RestoreRule::JsBuild:
            // Without a build script every package manager fails with "Missing script".
            if (json_has_script(join_path(project, "package.json"), "build"))
                out.restore = std::string(js_build(js_package_manager(project, root)));
            break;
        case RestoreRule::Python:
            out.restore = venv_restore_command(project, folder);
            break;
        case RestoreRule::Gradle:
            out.restore =
                is_file(join_path(project, "gradlew")) ? "./gradlew build" : "gradle build";
            break;
        case RestoreRule::DartOrFlutter:
            out.restore = is_flutter(project) ? "flutter pub get" : "dart pub get";
            break;
    }
    switch (row.risk) {
        case RiskRule::Safe:
            out.risk = Risk::Safe;
            break;
        case RiskRule::Review:
            out.risk = Risk::Review;
            break;
        case RiskRule::SafeWithManifest:
            out.risk = has_manifest ? Risk::Safe : Risk::Review;
            break;
        case RiskRule::SafeWithCommand:
            // For a venv, no command from `venv_restore_command` makes the folder review.
            out.risk = out.restore ? Risk::Safe : Risk::Review;
            break;
    }
    return out;
}

}  // namespace vantorel::projects
