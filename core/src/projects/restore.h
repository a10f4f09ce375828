#pragma once

// How each kind of build output is rebuilt and how carefully it is offered: one row per kind.
// Restore commands are only shown to the user; nothing here or above it ever runs them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fsutil/rebuildable.h"

namespace vantorel::projects {

/// How carefully the page offers a folder: "review" folders may be hand-made or committed
/// and are never pre-selected nor suggested.
enum class Risk { Safe, Review };

/// "safe" or "review".
[[nodiscard]] std::string_view risk_text(Risk risk);

/// Where a kind's restore command comes from.
enum class RestoreRule {
    None,          ///< the next build recreates the folder by itself
    Fixed,         ///< `command` as written
    JsInstall,     ///< the package manager's install, only beside a package.json
    JsBuild,       ///< the package manager's build script, when package.json has one
    Python,        ///< `venv_restore_command` of the project and the folder's name
    Gradle,        ///< "./gradlew build" beside a gradlew script, else "gradle build"
    DartOrFlutter  ///< "flutter pub get" for a Flutter pubspec, else "dart pub get"
};

/// Where a kind's risk comes from.
enum class RiskRule {
    Safe,
    Review,
    SafeWithManifest,  ///< safe beside a package.json, else review
    SafeWithCommand,   ///< safe when there is a restore command, else review
};

/// One kind of build output.
struct KindRow {
    fsutil::ArtifactKind kind;
    RestoreRule restore;
    std::string_view command;  ///< for `RestoreRule::Fixed`
    RiskRule risk;
};

inline constexpr std::array<KindRow, fsutil::kArtifactKindCount> kKindRows{{
    {fsutil::ArtifactKind::NodeModules, RestoreRule::JsInstall, "", RiskRule::SafeWithManifest},
    {fsutil::ArtifactKind::Next, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Nuxt, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::SvelteKit, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Turbo, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::ParcelCache, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Expo, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Angular, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Dist, RestoreRule::JsBuild, "", RiskRule::Review},
    {fsutil::ArtifactKind::Build, RestoreRule::JsBuild, "", RiskRule::Review},
    {fsutil::ArtifactKind::Out, RestoreRule::JsBuild, "", RiskRule::Review},
    {fsutil::ArtifactKind::Target, RestoreRule::Fixed, "cargo build", RiskRule::Safe},
    {fsutil::ArtifactKind::Venv, RestoreRule::Python, "", RiskRule::SafeWithCommand},
    {fsutil::ArtifactKind::Tox, RestoreRule::Fixed, "tox", RiskRule::Safe},
    {fsutil::ArtifactKind::PytestCache, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::MypyCache, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Pods, RestoreRule::Fixed, "pod install", RiskRule::Safe},
    {fsutil::ArtifactKind::Gradle, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::GradleBuild, RestoreRule::Gradle, "", RiskRule::Safe},
    {fsutil::ArtifactKind::DartTool, RestoreRule::DartOrFlutter, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Vendor, RestoreRule::Fixed, "composer install", RiskRule::Review},
    {fsutil::ArtifactKind::ZigCache, RestoreRule::None, "", RiskRule::Safe},
    {fsutil::ArtifactKind::Terraform, RestoreRule::Fixed, "terraform init", RiskRule::Safe},
}};

/// A folder's restore command (run in the project folder; none when the next build recreates
/// it) and risk.
struct RestoreAndRisk {
    std::optional<std::string> restore;
    Risk risk = Risk::Safe;
};

/// The restore command and risk of build output of `kind`, named `folder`, in `project`
/// (found under `root`).
[[nodiscard]] RestoreAndRisk restore_and_risk(fsutil::ArtifactKind kind, std::string_view project,
                                              std::string_view root, std::string_view folder);

}  // namespace vantorel::projects
