import { count_noun } from "./format";
import type { PlatformWords } from "./platform_words";

export const WORDS: PlatformWords = {
  privacy_settings: true,
  opens_photos: true,
  applications_root: true,
  data_volume_label: () => "Macintosh HD",
  refused_title: "macOS kept this folder private",
  refused_text: () => "Give Vantorel Full Disk Access in System Settings › Privacy & Security, then scan again.",
  private_folders: (count) => `macOS kept ${count_noun(count, "folder")} private, so sizes there are partial.`,
  private_folder: "macOS kept this folder private",
  private_folder_noun: "private folder",
  admin_lead: (count) =>
    count === 1
      ? "1 item belongs to the system or another user. macOS asks for your administrator password to remove it"
      : `${count_noun(count, "item")} belong to the system or another user. macOS asks for your administrator password to remove them`,
  reveal: "Reveal in Finder",
  reveal_label: (name) => `Reveal ${name} in Finder`,
  tick_key: "⌘",
  runs_locally: "Runs entirely on this Mac. Nothing is uploaded, tracked or sent anywhere.",
  external_drive: "An external drive keeps the copy safe if this Mac fails.",
  no_junk: "None of the clutter Vantorel knows about is on this Mac right now.",
  likely_leftovers: "Files named after an app that is installed nowhere on this Mac",
  apps_subtitle: "Apps in /Applications and ~/Applications",
  no_apps: "Vantorel looked in /Applications and ~/Applications.",
  no_apps_filters: true,
  no_leftovers: (folders, apps) =>
    `Vantorel checked ${count_noun(folders, "Library folder")}, from Application Support to Privileged Helper Tools, against ${count_noun(apps, "installed app")}. Nothing belongs to an app that is gone.`,
  junk_unreadable: (count) =>
    `macOS kept ${count_noun(count, "location")} private, such as device backups and Mail downloads. With Full Disk Access, Vantorel can look there too.`,
  caches_unreadable: (count) => `macOS kept ${count_noun(count, "folder")} here private. With Full Disk Access, Vantorel can measure them too.`,
  browser_unreadable: (browser) =>
    `macOS keeps some of ${browser}'s caches private without Full Disk Access, so this total may read low.`,
  photos_private_title: "macOS keeps your Photos library private",
  photos_private_text:
    "With Full Disk Access, Vantorel can measure the library and read which photos are already in iCloud. It only reads: the library itself is never changed.",
  docker_subtitle: "Containers, images and volumes across Docker and OrbStack",
  docker_start_engine: "Open Docker Desktop or OrbStack, then scan again.",
  docker_space_note: "Deletion is permanent and disk space returned to macOS can differ.",
  docker_done: "Scan again before retrying any unconfirmed deletion. Docker and OrbStack may return disk space to macOS later.",
  // Overview
  overview_browsers: "Chrome, Safari, Firefox and other browser caches",
  overview_junk: "Xcode data, old backups, installers and other clutter",
  overview_docker: "Docker and OrbStack storage, with reviewed resource deletion",
  overview_photos: "Library originals already safe in iCloud",
  // System Caches
  system_cache_group: true,
  library_cache_groups: true,
  // Junk
  junk_subtitle: "Xcode data, package caches, old backups and other clutter",
  // Packages
  simulator_runtimes: true,
  packages_subtitle: "Global packages, toolchains and simulator runtimes",
  packages_looked_for:
    "Vantorel looked for Homebrew, npm, pnpm, Yarn, Bun, pipx, uv, pip, Cargo, RubyGems, version managers and simulator runtimes.",
  // Trash card
  trash_unreadable: "Empty the Trash from the Dock to free the space.",
  // Photos
  photos_subtitle: "Your Photos library and what iCloud already holds",
  photos_in_both: "In iCloud and on this Mac",
  photos_local_only: "Only on this Mac",
  photos_unknown: "macOS did not say on this version.",
  photos_ways_heading: "Ways to get the space back",
  photos_rebuild_title: "Rebuild a slim library",
  photos_rebuild_text:
    "Move this library to the Trash and let Photos fill a new one from iCloud with small versions. Your photos stay in iCloud the whole time, and you decide each step.",
  photos_new_library_title: "Open Photos and create a new library",
  photos_new_library: {
    before: "Photos asks which library to use: choose Create New. Then turn on iCloud Photos with Optimize Mac Storage in ",
    chip: "Photos › Settings › iCloud",
    after: ", so only small versions download.",
  },
  photos_empty_trash: "Once the new library shows your photos, empty the Trash to get the space back.",
};
