import { useSyncExternalStore } from "react";
import { z } from "zod";

export const SETTINGS_KEY = "vantorel.settings";

// Each field validated on its own: a bad or missing value takes that field's default.
const FIELDS = {
  trashOnly: z.boolean().catch(false),
  staleMonths: z.union([z.literal(3), z.literal(6), z.literal(12), z.literal(24)]).catch(6),
  projectIdleDays: z
    .union([z.literal(14), z.literal(30), z.literal(90), z.literal(180)])
    .catch(30),
  projectRoots: z.array(z.string()).catch(() => []),
};

/** Field order is the stored order. */
const UserSettingsSchema = z.object(FIELDS);
export type UserSettings = z.infer<typeof UserSettingsSchema>;

export const DEFAULT_SETTINGS: UserSettings = UserSettingsSchema.parse({});

/** Validates a stored value: field by field for an object, all defaults for anything else. */
export function validate_settings(value: unknown): UserSettings {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return UserSettingsSchema.parse({});
  }
  return UserSettingsSchema.parse(value);
}

export function parse_settings(text: string | null): UserSettings {
  try {
    return validate_settings(JSON.parse(text ?? "{}"));
  } catch {
    return validate_settings(null);
  }
}

type Listener = () => void;
let current: UserSettings = DEFAULT_SETTINGS;
const listeners = new Set<Listener>();

/** Whether the stored record was read and changes are kept: "unreadable" when it could not be
 *  read (the defaults are in use and nothing is kept), "unsaved" when the values in force were
 *  read but a change cannot be stored (it lasts until the window closes). */
export type SettingsStorage = "ok" | "unreadable" | "unsaved";
let storage_state: SettingsStorage = "ok";
let storage_reason: string | undefined;
const storage_listeners = new Set<Listener>();

function set_storage_state(next: SettingsStorage, reason?: string): void {
  // A record that could not be read stays the first thing to tell.
  if (storage_state === next || storage_state === "unreadable") return;
  storage_state = next;
  storage_reason = reason;
  for (const listener of storage_listeners) listener();
}

export function settings_storage(): SettingsStorage {
  return storage_state;
}

/** Whether the page's storage answered with a stored record at load: the saved values are
 *  then the ones in force, whatever happens to later writes. */
let stored_record_read = false;

/** What the native side finds wrong with the page's storage: its folder or one of its files
 *  cannot be written, or the disk is full. */
export type PageStorageProblem = "read-only" | "read-only-file" | "full";

const PAGE_STORAGE_REASONS: Record<PageStorageProblem, string> = {
  "read-only": "the folder that keeps them is read-only",
  "read-only-file": "the file that keeps them is read-only",
  full: "the disk is full",
};

/** The native side found the page's storage unusable. A record that was read is in force and
 *  only changes are lost; without one the page runs on the defaults, since a storage it may not
 *  write answers as if nothing had been stored. A full disk still reads what was stored, so
 *  what is in force there is the stored record or nothing at all. */
export function report_page_storage(storage: PageStorageProblem): void {
  const read_only = storage !== "full";
  set_storage_state(read_only && !stored_record_read ? "unreadable" : "unsaved", PAGE_STORAGE_REASONS[storage]);
}

/** Why the storage failed, when the native side said so. */
export function settings_storage_reason(): string | undefined {
  return storage_reason;
}

export function use_settings_storage(): SettingsStorage {
  return useSyncExternalStore(
    (listener) => {
      storage_listeners.add(listener);
      return () => storage_listeners.delete(listener);
    },
    settings_storage,
    settings_storage,
  );
}

/** What the page says of its settings' storage; null when all is well. */
export function settings_storage_text(state: SettingsStorage, reason?: string): string | null {
  const why = reason ? ` (${reason})` : "";
  if (state === "unreadable")
    return `Your saved settings could not be read${why}, so Vantorel is using the defaults. Changes apply only until Vantorel quits.`;
  if (state === "unsaved") return `Changes to your settings cannot be saved${why}, so they apply only until Vantorel quits.`;
  return null;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** Reads the stored record once, at page load. Never fails. */
export function read_settings(): UserSettings {
  let text: string | null = null;
  try {
    const store = storage();
    if (store === null) set_storage_state("unreadable");
    text = store?.getItem(SETTINGS_KEY) ?? null;
    stored_record_read = text !== null;
  } catch {
    text = null;
    set_storage_state("unreadable");
  }
  current = parse_settings(text);
  return current;
}

export function get_settings(): UserSettings {
  return current;
}

/** Merges the patch, validates, stores at once as compact JSON, then tells subscribers. */
export function update_settings(patch: Partial<UserSettings>): UserSettings {
  current = validate_settings({ ...current, ...patch });
  try {
    const store = storage();
    if (store === null) set_storage_state("unsaved");
    store?.setItem(SETTINGS_KEY, JSON.stringify(current));
  } catch {
    // Storage refused (private mode, quota): the record still applies for this page load.
    set_storage_state("unsaved");
  }
  for (const listener of listeners) listener();
  return current;
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function use_settings(): UserSettings {
  return useSyncExternalStore(subscribe, get_settings, get_settings);
}
