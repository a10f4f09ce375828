import { useEffect } from "react";
import { settings_storage_reason, settings_storage_text, use_settings_storage, type SettingsStorage } from "../lib/settings";

// Each state is told once per page load.
const told = new Set<SettingsStorage>();

/** A toast when the settings could not be read or a change could not be saved. Part of the
 *  page's first bundle and mounted beside the toasts' host once the first frame is painted, so
 *  that it tells at start whatever view is shown; the toasts' code loads only when there is
 *  something to tell, and the host shows what was sent before it listened. */
export function SettingsStorageToast() {
  const state = use_settings_storage();
  useEffect(() => {
    const text = settings_storage_text(state, settings_storage_reason());
    if (text === null || told.has(state)) return;
    told.add(state);
    void import("sonner").then(({ toast }) => toast.warning(text, { duration: 10_000 }));
  }, [state]);
  return null;
}
