import { useEffect } from "react";
import { toast } from "sonner";
import { settings_storage_reason, settings_storage_text, use_settings_storage, type SettingsStorage } from "../lib/settings";

// Each state is told once per page load.
const told = new Set<SettingsStorage>();

/** A toast when the settings could not be read or a change could not be saved. Mounted beside
 *  the toasts' host, after it, so that the host listens before the first one is sent. */
export function SettingsStorageToast() {
  const state = use_settings_storage();
  useEffect(() => {
    const text = settings_storage_text(state, settings_storage_reason());
    if (text === null || told.has(state)) return;
    told.add(state);
    toast.warning(text, { duration: 10_000 });
  }, [state]);
  return null;
}
