import { count_noun } from "./format";
import type { PlatformWords } from "./platform_words";

// Linux has no privacy setting that guards folders: a refusal is the files' own permissions,
// so the texts say that Vantorel had no permission, and nothing points to a settings pane.
export const WORDS: PlatformWords = {
  privacy_settings: false,
  opens_photos: false,
  applications_root: false,
  data_volume_label: (volume_name) => volume_name || "Computer",
  refused_title: "No permission to read this folder",
  refused_text: (message) => message,
  private_folders: (count) => `Vantorel had no permission to read ${count_noun(count, "folder")}, so sizes there are partial.`,
  private_folder: "No permission to read this folder",
  private_folder_noun: "unreadable folder",
  admin_lead: (count) =>
    count === 1
      ? "1 item belongs to the system or another user. Removing it asks for an administrator password"
      : `${count_noun(count, "item")} belong to the system or another user. Removing them asks for an administrator password`,
  reveal: "Show in Folder",
  reveal_label: (name) => `Show ${name} in its folder`,
  tick_key: "Ctrl",
  runs_locally: "Runs entirely on this computer. Nothing is uploaded, tracked or sent anywhere.",
  external_drive: "An external drive keeps the copy safe if this computer fails.",
  no_junk: "None of the clutter Vantorel knows about is on this computer right now.",
  likely_leftovers: "Files named after an app that is installed nowhere on this computer",
  // Applications and Leftovers look only for macOS application bundles and the files they keep
  // in the macOS Library folders: their empty states say so, and offer no filter by a source
  // that cannot fill.
  apps_subtitle: "macOS app bundles in /Applications and ~/Applications",
  no_apps:
    "Vantorel lists only macOS app bundles (.app) in /Applications and ~/Applications, not the programs installed by the system's package manager.",
  no_apps_filters: false,
  no_leftovers: (folders, apps) =>
    `Vantorel looks only for what removed macOS apps left in the ${count_noun(folders, "Library folder")} of ~/Library and /Library (checked against ${count_noun(apps, "installed macOS app")}), not for the files of programs installed by the system's package manager.`,
  junk_unreadable: (count) => `Vantorel had no permission to read ${count_noun(count, "location")}, so what lies there is not counted.`,
  caches_unreadable: (count) => `Vantorel had no permission to read ${count_noun(count, "folder")} here, so they are not measured.`,
  browser_unreadable: (browser) => `Vantorel has no permission to read some of ${browser}'s caches, so this total may read low.`,
  photos_private_title: "Vantorel has no permission to read your Photos library",
  photos_private_text:
    "With read access to the library, Vantorel can measure it and read which photos are already in iCloud. It only reads: the library itself is never changed.",
  docker_subtitle: "Containers, images and volumes of local Docker engines",
  docker_start_engine:
    "Vantorel found no Docker socket in the Docker CLI's contexts, at ~/.docker/desktop/docker.sock or at /var/run/docker.sock. Start your Docker engine, then scan again.",
  docker_space_note: "Deletion is permanent and disk space returned to the system can differ.",
  docker_done: "Scan again before retrying any unconfirmed deletion. Docker may return disk space to the system later.",
  // Overview: the programs with a Linux build, and what a Photos library here can be.
  overview_browsers: "Chrome, Firefox, Edge and other browser caches",
  overview_junk: "Package caches, old backups, installers and other clutter",
  overview_docker: "Docker storage, with reviewed resource deletion",
  overview_photos: "A Photos library on this computer and what iCloud already holds",
  // System Caches: nothing of the system's own lies among the user's caches here.
  system_cache_group: false,
  // ...and the containers, logs and crash reports the groups look in are a Mac's Library folders.
  library_cache_groups: false,
  // Junk
  junk_subtitle: "Package caches, old backups, screenshots and other clutter",
  // Packages: simulators come with Xcode alone.
  simulator_runtimes: false,
  packages_subtitle: "Global packages, toolchains and version managers",
  packages_looked_for: "Vantorel looked for Homebrew, npm, pnpm, Yarn, Bun, pipx, uv, pip, Cargo, RubyGems and version managers.",
  // Trash card
  trash_unreadable: "Empty the Trash from your file manager to free the space.",
  // Photos: no Photos application runs here, so nothing on this computer fills a library
  // again. A library found here is a copy; what iCloud holds stays there, seen from a Mac.
  photos_subtitle: "A Photos library on this computer and what iCloud already holds",
  photos_in_both: "In iCloud and on this computer",
  photos_local_only: "Only on this computer",
  photos_unknown: "This library does not say.",
  photos_ways_heading: "Getting the space back",
  photos_rebuild_title: "Remove the library from this computer",
  photos_rebuild_text:
    "Move this library to the Trash. Nothing on this computer fills a new one: your photos stay in iCloud, and Photos on a Mac signed in to the same iCloud account keeps showing them.",
  photos_new_library_title: "Your photos stay in iCloud",
  photos_new_library: {
    before: "Photos on a Mac signed in to the same iCloud account shows them. Nothing on this computer fills a new library.",
    chip: null,
    after: "",
  },
  photos_empty_trash: "Once a Mac signed in to the same iCloud account shows your photos, empty the Trash to get the space back.",
};
