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
};
