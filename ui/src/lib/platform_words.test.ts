import { describe, expect, test } from "vitest";
import type { PlatformWords } from "./platform_words";
import { WORDS as LINUX } from "./platform_words.linux";
import { WORDS as MACOS } from "./platform_words.macos";

/** Every text of a table, the functions filled with sample arguments. */
function texts(words: PlatformWords): Record<string, string | boolean> {
  return {
    privacy_settings: words.privacy_settings,
    opens_photos: words.opens_photos,
    applications_root: words.applications_root,
    data_volume_label: words.data_volume_label("Data Disk"),
    data_volume_label_unnamed: words.data_volume_label(undefined),
    refused_title: words.refused_title,
    refused_text: words.refused_text("Vantorel has no permission to read /srv/x"),
    private_folders_1: words.private_folders(1),
    private_folders_1200: words.private_folders(1200),
    private_folder: words.private_folder,
    private_folder_noun: words.private_folder_noun,
    admin_lead_1: words.admin_lead(1),
    admin_lead_3: words.admin_lead(3),
    reveal: words.reveal,
    reveal_label: words.reveal_label("Old"),
    tick_key: words.tick_key,
    runs_locally: words.runs_locally,
    external_drive: words.external_drive,
    no_junk: words.no_junk,
    likely_leftovers: words.likely_leftovers,
    junk_unreadable: words.junk_unreadable(1),
    caches_unreadable: words.caches_unreadable(2),
    browser_unreadable: words.browser_unreadable("Edge"),
    photos_private_title: words.photos_private_title,
    photos_private_text: words.photos_private_text,
    docker_subtitle: words.docker_subtitle,
    docker_start_engine: words.docker_start_engine,
    docker_space_note: words.docker_space_note,
    docker_done: words.docker_done,
    overview_browsers: words.overview_browsers,
    overview_junk: words.overview_junk,
    overview_docker: words.overview_docker,
    overview_photos: words.overview_photos,
    system_cache_group: words.system_cache_group,
    library_cache_groups: words.library_cache_groups,
    junk_subtitle: words.junk_subtitle,
    simulator_runtimes: words.simulator_runtimes,
    packages_subtitle: words.packages_subtitle,
    packages_looked_for: words.packages_looked_for,
    trash_unreadable: words.trash_unreadable,
    photos_subtitle: words.photos_subtitle,
    photos_in_both: words.photos_in_both,
    photos_local_only: words.photos_local_only,
    photos_unknown: words.photos_unknown,
    photos_ways_heading: words.photos_ways_heading,
    photos_rebuild_title: words.photos_rebuild_title,
    photos_rebuild_text: words.photos_rebuild_text,
    photos_new_library_title: words.photos_new_library_title,
    photos_new_library: [words.photos_new_library.before, words.photos_new_library.chip ?? "", words.photos_new_library.after].join(""),
    photos_empty_trash: words.photos_empty_trash,
  };
}

/** A Mac the user may have besides this computer, where steps done in Photos are done. */
const ANOTHER_MAC = "a Mac signed in to the same iCloud account";

describe("platform words", () => {
  test("the macOS table keeps the product's own texts", () => {
    expect(texts(MACOS)).toStrictEqual({
      privacy_settings: true,
      opens_photos: true,
      applications_root: true,
      data_volume_label: "Macintosh HD",
      data_volume_label_unnamed: "Macintosh HD",
      refused_title: "macOS kept this folder private",
      refused_text: "Give Vantorel Full Disk Access in System Settings › Privacy & Security, then scan again.",
      private_folders_1: "macOS kept 1 folder private, so sizes there are partial.",
      private_folders_1200: "macOS kept 1,200 folders private, so sizes there are partial.",
      private_folder: "macOS kept this folder private",
      private_folder_noun: "private folder",
      admin_lead_1: "1 item belongs to the system or another user. macOS asks for your administrator password to remove it",
      admin_lead_3: "3 items belong to the system or another user. macOS asks for your administrator password to remove them",
      reveal: "Reveal in Finder",
      reveal_label: "Reveal Old in Finder",
      tick_key: "⌘",
      runs_locally: "Runs entirely on this Mac. Nothing is uploaded, tracked or sent anywhere.",
      external_drive: "An external drive keeps the copy safe if this Mac fails.",
      no_junk: "None of the clutter Vantorel knows about is on this Mac right now.",
      likely_leftovers: "Files named after an app that is installed nowhere on this Mac",
      junk_unreadable:
        "macOS kept 1 location private, such as device backups and Mail downloads. With Full Disk Access, Vantorel can look there too.",
      caches_unreadable: "macOS kept 2 folders here private. With Full Disk Access, Vantorel can measure them too.",
      browser_unreadable: "macOS keeps some of Edge's caches private without Full Disk Access, so this total may read low.",
      photos_private_title: "macOS keeps your Photos library private",
      photos_private_text:
        "With Full Disk Access, Vantorel can measure the library and read which photos are already in iCloud. It only reads: the library itself is never changed.",
      docker_subtitle: "Containers, images and volumes across Docker and OrbStack",
      docker_start_engine: "Open Docker Desktop or OrbStack, then scan again.",
      docker_space_note: "Deletion is permanent and disk space returned to macOS can differ.",
      docker_done: "Scan again before retrying any unconfirmed deletion. Docker and OrbStack may return disk space to macOS later.",
      overview_browsers: "Chrome, Safari, Firefox and other browser caches",
      overview_junk: "Xcode data, old backups, installers and other clutter",
      overview_docker: "Docker and OrbStack storage, with reviewed resource deletion",
      overview_photos: "Library originals already safe in iCloud",
      system_cache_group: true,
      library_cache_groups: true,
      junk_subtitle: "Xcode data, package caches, old backups and other clutter",
      simulator_runtimes: true,
      packages_subtitle: "Global packages, toolchains and simulator runtimes",
      packages_looked_for:
        "Vantorel looked for Homebrew, npm, pnpm, Yarn, Bun, pipx, uv, pip, Cargo, RubyGems, version managers and simulator runtimes.",
      trash_unreadable: "Empty the Trash from the Dock to free the space.",
      photos_subtitle: "Your Photos library and what iCloud already holds",
      photos_in_both: "In iCloud and on this Mac",
      photos_local_only: "Only on this Mac",
      photos_unknown: "macOS did not say on this version.",
      photos_ways_heading: "Ways to get the space back",
      photos_rebuild_title: "Rebuild a slim library",
      photos_rebuild_text:
        "Move this library to the Trash and let Photos fill a new one from iCloud with small versions. Your photos stay in iCloud the whole time, and you decide each step.",
      photos_new_library_title: "Open Photos and create a new library",
      photos_new_library:
        "Photos asks which library to use: choose Create New. Then turn on iCloud Photos with Optimize Mac Storage in Photos › Settings › iCloud, so only small versions download.",
      photos_empty_trash: "Once the new library shows your photos, empty the Trash to get the space back.",
    });
  });

  test("the Linux table names nothing of macOS and offers no control it cannot back", () => {
    const linux = texts(LINUX);
    expect(Object.keys(linux)).toStrictEqual(Object.keys(texts(MACOS)));
    for (const [field, text] of Object.entries(linux)) {
      if (typeof text !== "string") continue;
      // A Mac is named only as another computer, where what Photos does is done.
      expect(text.replaceAll(ANOTHER_MAC, ""), field).not.toMatch(
        /macOS|\bMac\b|Finder|Macintosh|⌘|Full Disk Access|System Settings|Docker Desktop|OrbStack|Safari|Xcode|simulator|Dock\b|Photos ›/,
      );
      expect(text, field).not.toBe("");
    }
    expect([linux.privacy_settings, linux.opens_photos, linux.applications_root]).toStrictEqual([false, false, false]);
    // No group or tab that only macOS can fill.
    expect([linux.system_cache_group, linux.library_cache_groups, linux.simulator_runtimes]).toStrictEqual([false, false, false]);
    // The whole volume is named as the disk is; an unnamed one by the desktop's name for it.
    expect([linux.data_volume_label, linux.data_volume_label_unnamed]).toStrictEqual(["Data Disk", "Computer"]);
    // A refusal shows what the engine said happened.
    expect(linux.refused_text).toBe("Vantorel has no permission to read /srv/x");
    expect(linux.tick_key).toBe("Ctrl");
  });
});

describe("the views that look only for macOS application bundles", () => {
  test("the macOS table keeps the product's own texts", () => {
    expect(MACOS.apps_subtitle).toBe("Apps in /Applications and ~/Applications");
    expect(MACOS.no_apps).toBe("Vantorel looked in /Applications and ~/Applications.");
    expect(MACOS.no_apps_filters).toBe(true);
    expect(MACOS.no_leftovers(19, 41)).toBe(
      "Vantorel checked 19 Library folders, from Application Support to Privileged Helper Tools, against 41 installed apps. Nothing belongs to an app that is gone.",
    );
    expect(MACOS.no_leftovers(1, 1)).toContain("checked 1 Library folder, from Application Support to Privileged Helper Tools, against 1 installed app.");
  });

  test("on Linux their empty states say in one sentence what they look for, where, and what they leave out", () => {
    const texts = [LINUX.apps_subtitle, LINUX.no_apps, LINUX.no_leftovers(19, 0), LINUX.no_leftovers(1, 1)];
    for (const text of texts) expect(text).not.toMatch(/Finder|Macintosh|⌘|Full Disk Access|System Settings|\bMac\b/);
    expect(LINUX.apps_subtitle).toContain("macOS app bundles");
    expect(LINUX.no_apps).toBe(
      "Vantorel lists only macOS app bundles (.app) in /Applications and ~/Applications, not the programs installed by the system's package manager.",
    );
    expect(LINUX.no_leftovers(19, 0)).toBe(
      "Vantorel looks only for what removed macOS apps left in the 19 Library folders of ~/Library and /Library (checked against 0 installed macOS apps), not for the files of programs installed by the system's package manager.",
    );
    expect(LINUX.no_leftovers(1, 1)).toContain("the 1 Library folder of ~/Library and /Library (checked against 1 installed macOS app)");
    for (const text of [LINUX.no_apps, LINUX.no_leftovers(19, 0)]) expect(text.match(/[.!?](\s|$)/g)).toHaveLength(1);
    // No filter by App Store or Homebrew when nothing was found.
    expect(LINUX.no_apps_filters).toBe(false);
  });
});
