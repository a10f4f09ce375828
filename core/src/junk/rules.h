#pragma once

// The junk rules: a fixed catalogue of 36 kinds of disposable data, compiled in. Each row says
// what the rule is called and how it is explained, how its data is found (folders matching its
// patterns, a developer tool's answer, old screenshots, the Trash), under which heading the
// page shows it, how carefully the page offers it and how its items are removed.
//
// Safety rules (stated again where results are made, in measure.cpp):
//  - every found path passes the path guard (scope "automated") before it is offered;
//  - symbolic links are never offered, and nothing is removed here: the page hands chosen
//    items to the one removal executor;
//  - the rules that move items to the Trash instead of deleting them are the ones whose data
//    does not come back by itself (archives, device updates and backups, screenshots).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/removal.h"
#include "platform/words.h"

namespace vantorel::junk {

/// How a rule's data is found.
enum class JunkMeasure : std::uint8_t {
    /// The entries its patterns match, named by its `JunkListing`.
    Paths,
    /// A developer tool's answer; the rule carries that tool's cleanup command.
    Tool,
    /// Screenshots and screen recordings older than 30 days in the screenshot folder.
    Screenshots,
    /// The user's Trash as one figure.
    Trash,
};

/// How the items of a paths rule are named and described.
enum class JunkListing : std::uint8_t {
    Plain,
    XcodeDerivedData,
    XcodeArchives,
    IosBackups,
    DeviceSupport,
    MailDownloads,
};

/// The five developer tools asked by tool rules, in table order.
enum class DevTool : std::uint8_t { Xcrun, Pnpm, Brew, Go, Docker };

/// The page's headings, in this order (the primary sort key of scan results).
enum class JunkGroup : std::uint8_t { Developer, System, Media, DownloadsLike };

/// How carefully the page offers a rule: "safe" data rebuilds or downloads again by itself.
enum class Risk : std::uint8_t { Safe, Review };

/// How a result was measured, sent as its `kind`.
enum class JunkRuleKind : std::uint8_t { Paths, Command, Trash };

/// One row of the table.
struct JunkRule {
    /// Unique, lower-case words joined by hyphens; the `ruleId` of `junk_run_action`.
    std::string_view id;
    std::string_view title;
    std::string_view description;
    JunkMeasure measure;
    /// For `JunkMeasure::Paths` rules (and the pattern fallback of tool rules: Plain).
    JunkListing listing;
    /// For `JunkMeasure::Tool` rules only.
    std::optional<DevTool> tool;
    JunkGroup group;
    Risk risk;
    /// The method every item of the rule gets in the removal dialog.
    RemovalMethod removal;
};

/// One pattern of a rule: `path` relative to the home folder ("/"-separated; a component
/// holding "*", "?" or "[" is matched against the names of its folder), and `label`, the name
/// of every item found through it (absent: named by the rule's listing).
struct JunkPath {
    std::string_view rule;
    std::string_view path;
    std::optional<std::string_view> label;
};

inline constexpr std::size_t kJunkRuleCount = 36;

namespace detail {
using enum JunkMeasure;
using enum JunkListing;
using enum JunkGroup;
using M = RemovalMethod;
inline constexpr auto kSafe = Risk::Safe;
inline constexpr auto kReview = Risk::Review;
inline constexpr std::string_view kDownloadedAgain =
    "Packages it downloaded. Downloaded again when needed.";
}  // namespace detail

// clang-format off
inline constexpr std::array<JunkRule, kJunkRuleCount> kJunkRules{{
    {"xcode-derived-data", "Xcode build data", "Intermediate builds and indexes of your Xcode projects. Xcode rebuilds them on the next build.", detail::Paths, detail::XcodeDerivedData, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"xcode-archives", "Xcode archives", "Builds you archived to submit or share. Keep the ones you may need to symbolicate crash reports.", detail::Paths, detail::XcodeArchives, std::nullopt, detail::Developer, detail::kReview, detail::M::Trash},
    {"xcode-device-support", "Device support files", "Debug symbols Xcode copied from your iPhone, iPad, Watch or Vision Pro. Copied again when the device next connects.", detail::Paths, detail::DeviceSupport, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"simulator-caches", "Simulator caches", "Shared caches the Simulator builds for each runtime. Rebuilt the next time a simulator starts.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"simulators-unavailable", "Unavailable simulators", "Simulators whose runtime is no longer installed, so they can never start. Xcode's own command removes them.", detail::Tool, detail::Plain, DevTool::Xcrun, detail::Developer, detail::kSafe, detail::M::Delete},
    {"xcode-previews", "SwiftUI preview data", "Simulators and builds Xcode makes for SwiftUI previews. Made again the next time you open a preview.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"npm-cache", "npm cache", detail::kDownloadedAgain, detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"yarn-cache", "Yarn cache", detail::kDownloadedAgain, detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"pnpm-store", "pnpm store", "The shared store your projects' packages link to. Pruning removes only packages no project uses.", detail::Tool, detail::Plain, DevTool::Pnpm, detail::Developer, detail::kReview, detail::M::Delete},
    {"pnpm-cache", "pnpm metadata cache", "Package details pnpm looked up. Downloaded again when needed.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"bun-cache", "Bun cache", "Packages Bun downloaded and files it compiled. Made again when needed.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"pip-cache", "pip cache", detail::kDownloadedAgain, detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"uv-cache", "uv cache", "Python packages and builds uv downloaded. Downloaded again when needed.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"poetry-cache", "Poetry cache", detail::kDownloadedAgain, detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"homebrew", "Homebrew downloads", "Downloaded bottles and old versions of formulae Homebrew no longer uses. Downloaded again if you reinstall.", detail::Tool, detail::Plain, DevTool::Brew, detail::Developer, detail::kSafe, detail::M::Delete},
    {"cocoapods-cache", "CocoaPods cache", "Pods CocoaPods downloaded. Downloaded again on the next pod install.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"gradle-cache", "Gradle cache", "Dependencies and build outputs Gradle downloaded. Downloaded again on the next build.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"cargo-cache", "Cargo registry cache", "Crates Cargo downloaded and unpacked. Downloaded again when a build needs them.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"go-modules", "Go module cache", "Modules Go downloaded. Go's own command clears them because the files are read-only.", detail::Tool, detail::Plain, DevTool::Go, detail::Developer, detail::kSafe, detail::M::Delete},
    {"deno-cache", "Deno cache", "Modules Deno downloaded and compiled. Made again when needed.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"composer-cache", "Composer cache", detail::kDownloadedAgain, detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"node-gyp", "node-gyp headers", "Node.js headers for building native modules. Downloaded again when a package needs them.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"electron-cache", "Electron downloads", "Electron builds that installs downloaded. Downloaded again when a project needs them.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"playwright-browsers", "Playwright browsers", "Browsers Playwright downloaded for tests. Run npx playwright install to get them back.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kReview, detail::M::Delete},
    {"puppeteer-browsers", "Puppeteer browsers", "Browsers Puppeteer downloaded. Run npx puppeteer browsers install to get them back.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kReview, detail::M::Delete},
    {"vscode-caches", "VS Code caches", "Caches, compiled code and logs VS Code makes again on its next launch.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"cursor-caches", "Cursor caches", "Caches, compiled code and logs Cursor makes again on its next launch.", detail::Paths, detail::Plain, std::nullopt, detail::Developer, detail::kSafe, detail::M::Delete},
    {"docker", "Docker", "Stopped containers, unused networks, dangling images and build cache. Images in use and volumes stay.", detail::Tool, detail::Plain, DevTool::Docker, detail::Developer, detail::kReview, detail::M::Delete},
    {"trash", "Trash", "Everything you moved to the Trash. Emptying it deletes it for good.", detail::Trash, detail::Plain, std::nullopt, detail::System, detail::kReview, detail::M::Delete},
    {"mail-downloads", "Mail downloads", "Copies of attachments you opened in Mail. The originals stay in your mailbox.", detail::Paths, detail::MailDownloads, std::nullopt, detail::System, detail::kSafe, detail::M::Delete},
    {"ios-updates", "iPhone and iPad updates", "Software updates Finder downloaded to update a device. Downloaded again when a device needs one.", detail::Paths, detail::Plain, std::nullopt, detail::System, detail::kSafe, detail::M::Trash},
    {"ios-backups", "iPhone and iPad backups", "Backups Finder made of your devices. Keep the latest one of every device you still use.", detail::Paths, detail::IosBackups, std::nullopt, detail::Media, detail::kReview, detail::M::Trash},
    {"old-screenshots", "Old screenshots", platform::kMacosWords.screenshots_rule, detail::Screenshots, detail::Plain, std::nullopt, detail::Media, detail::kReview, detail::M::Trash},
    {"slack-caches", "Slack caches", "Pages, images and files Slack saved to load faster. Downloaded again as you use it.", detail::Paths, detail::Plain, std::nullopt, detail::DownloadsLike, detail::kSafe, detail::M::Delete},
    {"discord-caches", "Discord caches", "Images, videos and pages Discord saved to load faster. Downloaded again as you use it.", detail::Paths, detail::Plain, std::nullopt, detail::DownloadsLike, detail::kSafe, detail::M::Delete},
    {"teams-caches", "Microsoft Teams caches", "Pages and images classic Teams saved to load faster. Downloaded again as you use it.", detail::Paths, detail::Plain, std::nullopt, detail::DownloadsLike, detail::kSafe, detail::M::Delete},
}};

/// Every pattern of every rule, rules in table order, each rule's patterns in its own order.
inline constexpr std::array<JunkPath, 57> kJunkPaths{{
    {"xcode-derived-data", "Library/Developer/Xcode/DerivedData/*", std::nullopt},
    {"xcode-archives", "Library/Developer/Xcode/Archives/*/*.xcarchive", std::nullopt},
    {"xcode-device-support", "Library/Developer/Xcode/*DeviceSupport/*", std::nullopt},
    {"simulator-caches", "Library/Developer/CoreSimulator/Caches/*", std::nullopt},
    {"xcode-previews", "Library/Developer/Xcode/UserData/Previews/*", std::nullopt},
    {"npm-cache", ".npm/_cacache", "Package cache"},
    {"npm-cache", ".npm/_npx", "npx packages"},
    {"yarn-cache", "Library/Caches/Yarn", "Yarn 1 cache"},
    {"yarn-cache", ".yarn/berry/cache", "Yarn Berry cache"},
    {"pnpm-store", "Library/pnpm/store", "Content store"},
    {"pnpm-cache", "Library/Caches/pnpm", "Metadata cache"},
    {"bun-cache", ".bun/install/cache", "Package cache"},
    {"bun-cache", "Library/Caches/bun", "Transpiler cache"},
    {"pip-cache", "Library/Caches/pip", "Package cache"},
    {"uv-cache", ".cache/uv", "Package cache"},
    {"poetry-cache", "Library/Caches/pypoetry", "Package cache"},
    {"homebrew", "Library/Caches/Homebrew", "Download cache"},
    {"cocoapods-cache", "Library/Caches/CocoaPods", "Pod cache"},
    {"gradle-cache", ".gradle/caches", "Build cache"},
    {"cargo-cache", ".cargo/registry/cache", "Downloaded crates"},
    {"cargo-cache", ".cargo/registry/src", "Unpacked sources"},
    {"deno-cache", "Library/Caches/deno", "Module cache"},
    {"composer-cache", "Library/Caches/composer", "Package cache"},
    {"node-gyp", "Library/Caches/node-gyp", "Headers"},
    {"electron-cache", "Library/Caches/electron", "Electron builds"},
    {"electron-cache", "Library/Caches/electron-builder", "electron-builder tools"},
    {"playwright-browsers", "Library/Caches/ms-playwright/*", std::nullopt},
    {"puppeteer-browsers", ".cache/puppeteer/*", std::nullopt},
    {"vscode-caches", "Library/Application Support/Code/Cache", "Page cache"},
    {"vscode-caches", "Library/Application Support/Code/CachedData", "Compiled code"},
    {"vscode-caches", "Library/Application Support/Code/CachedExtensionVSIXs", "Extension installers"},
    {"vscode-caches", "Library/Application Support/Code/Code Cache", "Compiled scripts"},
    {"vscode-caches", "Library/Application Support/Code/GPUCache", "GPU shaders"},
    {"vscode-caches", "Library/Application Support/Code/logs", "Logs"},
    {"cursor-caches", "Library/Application Support/Cursor/Cache", "Page cache"},
    {"cursor-caches", "Library/Application Support/Cursor/CachedData", "Compiled code"},
    {"cursor-caches", "Library/Application Support/Cursor/CachedExtensionVSIXs", "Extension installers"},
    {"cursor-caches", "Library/Application Support/Cursor/Code Cache", "Compiled scripts"},
    {"cursor-caches", "Library/Application Support/Cursor/GPUCache", "GPU shaders"},
    {"cursor-caches", "Library/Application Support/Cursor/logs", "Logs"},
    {"mail-downloads", "Library/Containers/com.apple.mail/Data/Library/Mail Downloads/*", std::nullopt},
    {"ios-updates", "Library/iTunes/*Software Updates/*.ipsw", std::nullopt},
    {"ios-backups", "Library/Application Support/MobileSync/Backup/*", std::nullopt},
    {"slack-caches", "Library/Application Support/Slack/Cache", "Page cache"},
    {"slack-caches", "Library/Application Support/Slack/Code Cache", "Compiled scripts"},
    {"slack-caches", "Library/Application Support/Slack/GPUCache", "GPU shaders"},
    {"slack-caches", "Library/Application Support/Slack/Service Worker/CacheStorage", "Service worker storage"},
    {"slack-caches", "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack/Cache", "Page cache (App Store version)"},
    {"slack-caches", "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack/Service Worker/CacheStorage", "Service worker storage (App Store version)"},
    {"discord-caches", "Library/Application Support/discord/Cache", "Page cache"},
    {"discord-caches", "Library/Application Support/discord/Code Cache", "Compiled scripts"},
    {"discord-caches", "Library/Application Support/discord/GPUCache", "GPU shaders"},
    {"discord-caches", "Library/Application Support/discord/Service Worker/CacheStorage", "Service worker storage"},
    {"teams-caches", "Library/Application Support/Microsoft/Teams/Cache", "Page cache"},
    {"teams-caches", "Library/Application Support/Microsoft/Teams/Code Cache", "Compiled scripts"},
    {"teams-caches", "Library/Application Support/Microsoft/Teams/GPUCache", "GPU shaders"},
    {"teams-caches", "Library/Application Support/Microsoft/Teams/Service Worker/CacheStorage", "Service worker storage"},
}};
// clang-format on

/// The row with this id, or nullptr.
[[nodiscard]] const JunkRule* find_junk_rule(std::string_view id);

/// How the page explains `rule`: its description, in `words` where it names where the
/// system keeps the rule's data (the screenshot folder).
[[nodiscard]] std::string_view rule_description(const JunkRule& rule,
                                                const platform::PlatformWords& words);

/// The patterns of `rule`, in its order (copied out of `kJunkPaths`).
[[nodiscard]] std::vector<JunkPath> rule_paths(const JunkRule& rule);

[[nodiscard]] std::string_view group_text(JunkGroup group);
[[nodiscard]] std::string_view risk_text(Risk risk);
[[nodiscard]] std::string_view kind_text(JunkRuleKind kind);

}  // namespace vantorel::junk
