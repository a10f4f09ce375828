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
};
