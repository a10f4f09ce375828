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
    text = storage()?.getItem(SETTINGS_KEY) ?? null;
  } catch {
    text = null;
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
    storage()?.setItem(SETTINGS_KEY, JSON.stringify(current));
  } catch {
    // Storage refused (private mode, quota): the record still applies for this page load.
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
