// The page's texts that name the system or its parts, and the controls that only some systems
// can back. One table per system (platform_words.macos.ts, platform_words.linux.ts); the build
// picks one for the module "@platform-words", which views import. The macOS table keeps the
// product's own texts; the Linux table says what is true on Linux.

export interface PlatformWords {
  /** A privacy setting that can grant access to guarded folders, and a pane that opens it. */
  privacy_settings: boolean;
  /** The Photos application runs on this system: the page can open it, and the ways to get
   *  space back that are done in it are offered. */
  opens_photos: boolean;
  /** The system keeps applications in /Applications, a root worth mapping. */
  applications_root: boolean;
  /** The label of the whole data volume among the map's roots; `volume_name` is the disk's. */
  data_volume_label: (volume_name: string | undefined) => string;
  /** A scan refused by the system: the error panel's title and text (given the message). */
  refused_title: string;
  refused_text: (message: string) => string;
  /** The map's notes on folders the scan could not read. */
  private_folders: (count: number) => string;
  private_folder: string;
  /** The noun of the map's badge that counts them ("3 private folders"). */
  private_folder_noun: string;
  /** The lead of the administrator step (the dialog adds that the password stays unseen). */
  admin_lead: (count: number) => string;
  /** Showing an item in the file manager: the menu item, and the label of an icon button. */
  reveal: string;
  reveal_label: (name: string) => string;
  /** The key held to tick a folder on the map instead of opening it. */
  tick_key: string;
  /** Settings' About row. */
  runs_locally: string;
  /** The Archive view's advice before a destination is chosen. */
  external_drive: string;
  /** Junk's empty state. */
  no_junk: string;
  /** Leftovers' "Select likely leftovers" tooltip. */
  likely_leftovers: string;
  /** Applications before its first listing (the subtitle) and when it found none (the empty
   *  state's text, and whether that state still shows the filters by source). */
  apps_subtitle: string;
  no_apps: string;
  no_apps_filters: boolean;
  /** Leftovers' empty state, given how many Library folders it checked against how many
   *  installed apps. */
  no_leftovers: (folders: number, apps: number) => string;
  /** The notices of places a scan could not read. */
  junk_unreadable: (count: number) => string;
  caches_unreadable: (count: number) => string;
  browser_unreadable: (browser: string) => string;
  /** The Photos access panel. */
  photos_private_title: string;
  photos_private_text: string;
  /** Docker: the view's subtitle, advice when no engine answers, the note on freed space and
   *  the removal dialog's closing note. */
  docker_subtitle: string;
  docker_start_engine: string;
  docker_space_note: string;
  docker_done: string;

  // ---- Overview: the lines under the rows that name one system's programs or places.
  /** Also the Browsers view's line before a result. */
  overview_browsers: string;
  overview_junk: string;
  overview_docker: string;
  overview_photos: string;
  // ---- System Caches
  /** The system's own caches have a group of their own; where false, the few such folders
   *  are listed among the app caches. */
  system_cache_group: boolean;
  /** The sandboxed apps, logs, crash reports and system caches are looked for where the system
   *  keeps them; where false, those places exist only on a Mac, and such a group has a segment
   *  only when the scan found something there. */
  library_cache_groups: boolean;
  // ---- Junk
  /** The header's line before a result. */
  junk_subtitle: string;
  // ---- Packages
  /** Simulator runtimes are a kind with a tab of its own. */
  simulator_runtimes: boolean;
  /** The header's line before a result, and the empty state's list of what was looked for. */
  packages_subtitle: string;
  packages_looked_for: string;
  // ---- The Trash card when the Trash cannot be read.
  trash_unreadable: string;
  // ---- Photos
  /** The header's line without a measured library. */
  photos_subtitle: string;
  /** The labels of the first two figures and the detail of a figure the library does not hold. */
  photos_in_both: string;
  photos_local_only: string;
  photos_unknown: string;
  /** The heading over the ways, the rebuild's title and text, its step d and step e's text. */
  photos_ways_heading: string;
  photos_rebuild_title: string;
  photos_rebuild_text: string;
  photos_new_library_title: string;
  /** Step d's text; a settings path shown as a chip between `before` and `after` when set. */
  photos_new_library: { before: string; chip: string | null; after: string };
  photos_empty_trash: string;
}
