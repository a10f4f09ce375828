import { Switch } from "@base-ui/react/switch";
import { WORDS } from "@platform-words";
import { useQuery } from "@tanstack/react-query";
import { CircleCheck, CircleHelp, FolderPlus, TriangleAlert, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button, SegmentedChoice, Tooltip } from "../frame/controls";
import { ViewLayout } from "../frame/panels";
import { IN_APP } from "../lib/bridge";
import { choose_folders } from "../lib/folder_chooser";
import { tilde_path } from "../lib/format";
import { add_project_roots, remove_project_root, set_project_roots } from "../lib/project_roots";
import { system_queries } from "../lib/queries";
import {
  get_settings,
  settings_storage_reason,
  settings_storage_text,
  update_settings,
  use_settings,
  use_settings_storage,
  type UserSettings,
} from "../lib/settings";
import { open_privacy_settings } from "../lib/system_actions";

const STALE_CHOICES = [
  { value: 3, label: "3 mo" },
  { value: 6, label: "6 mo" },
  { value: 12, label: "1 yr" },
  { value: 24, label: "2 yr" },
] as const satisfies readonly { value: UserSettings["staleMonths"]; label: string }[];

const IDLE_CHOICES = [
  { value: 14, label: "2 wk" },
  { value: 30, label: "1 mo" },
  { value: 90, label: "3 mo" },
  { value: 180, label: "6 mo" },
] as const satisfies readonly { value: UserSettings["projectIdleDays"]; label: string }[];

/** Asks for project folders and appends the chosen ones; a cancelled dialog changes nothing. */
export async function add_project_folders(home: string | undefined): Promise<void> {
  const chosen = await choose_folders("Choose folders that hold your projects", home, true);
  if (!chosen) return;
  const roots = get_settings().projectRoots;
  const next = add_project_roots(roots, chosen);
  if (next.length !== roots.length) set_project_roots(next);
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <h2 className="mb-2 text-[12px] font-semibold uppercase tracking-wide text-tertiary">{title}</h2>
      <div className="flex flex-col divide-y divide-line rounded-group border border-line bg-raised">{children}</div>
    </section>
  );
}

function Row({ title, text, control }: { title: string; text: string; control: ReactNode }) {
  return (
    <div className="flex items-center gap-4 px-4 py-3">
      <div className="min-w-0 flex-1">
        <div className="font-medium">{title}</div>
        <div className="text-[12px] text-secondary">{text}</div>
      </div>
      <div className="flex shrink-0 items-center gap-2">{control}</div>
    </div>
  );
}

export function SettingsView() {
  const settings = use_settings();
  const storage_text = settings_storage_text(use_settings_storage(), settings_storage_reason());
  const overview = useQuery(system_queries.overview()).data;
  const access = overview?.fullDiskAccess ?? "unknown";
  const home = overview?.home;
  const roots = settings.projectRoots;
  const access_icon =
    access === "granted" ? (
      <CircleCheck aria-label="Granted" className="h-4 w-4 text-success" />
    ) : access === "denied" ? (
      <TriangleAlert aria-label="Denied" className="h-4 w-4 text-caution" />
    ) : (
      <CircleHelp aria-label="Unknown" className="h-4 w-4 text-caution" />
    );
  return (
    <ViewLayout title="Settings" subtitle="How Vantorel scans and removes">
      <div className="h-full overflow-y-auto">
        <div className="mx-auto flex max-w-[760px] flex-col gap-5 p-5">
          {storage_text !== null && (
            <div role="status" className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
              <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
              <span className="flex-1 text-secondary">{storage_text}</span>
            </div>
          )}
          {/* Full Disk Access exists only where the system guards folders with it. */}
          {WORDS.privacy_settings && (
            <Section title="Access">
              <Row
                title="Full Disk Access"
                text={
                  access === "granted"
                    ? "Granted. Vantorel can measure Photos, Mail downloads and app containers."
                    : "Without it, macOS hides Photos, Mail, Safari and app containers, so some sizes stay incomplete."
                }
                control={
                  <>
                    {access_icon}
                    <Button size="sm" onClick={open_privacy_settings}>
                      Open Privacy Settings
                    </Button>
                  </>
                }
              />
            </Section>
          )}
          <Section title="Removing">
            <Row
              title="Always use the Trash"
              text="Caches and logs normally delete right away because they rebuild. Turn this on to send them to the Trash too."
              control={
                <Switch.Root
                  aria-label="Always use the Trash"
                  checked={settings.trashOnly}
                  onCheckedChange={(checked) => update_settings({ trashOnly: checked })}
                  className="relative inline-flex h-5 w-9 items-center rounded-full bg-ink-500/25 p-0.5 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:bg-accent-500"
                >
                  <Switch.Thumb className="h-4 w-4 rounded-full bg-white shadow-sm transition-transform data-[checked]:translate-x-4" />
                </Switch.Root>
              }
            />
          </Section>
          <Section title="Thresholds">
            <Row
              title="Unused folders"
              text="Folders with no change for this long appear in Unused Folders."
              control={
                <SegmentedChoice
                  label="Unused after"
                  value={settings.staleMonths}
                  options={STALE_CHOICES}
                  onChange={(months) => update_settings({ staleMonths: months })}
                />
              }
            />
            <Row
              title="Idle projects"
              text="Projects untouched this long have their build folders suggested for removal."
              control={
                <SegmentedChoice
                  label="Idle after"
                  value={settings.projectIdleDays}
                  options={IDLE_CHOICES}
                  onChange={(days) => update_settings({ projectIdleDays: days })}
                />
              }
            />
          </Section>
          <Section title="Projects">
            <Row
              title="Project folders"
              text={
                roots.length === 0
                  ? "Projects looks through your whole home folder. Choose folders to scan only those."
                  : "Projects looks only in these folders."
              }
              control={
                <Button size="sm" onClick={() => void add_project_folders(home).catch(() => undefined)}>
                  <FolderPlus aria-hidden className="h-3.5 w-3.5" />
                  Add Folder…
                </Button>
              }
            />
            {roots.length > 0 && (
              <ul className="flex flex-col px-4 py-2" aria-label="Project folders">
                {roots.map((root) => {
                  const shown = tilde_path(root, home);
                  return (
                    <li key={root} className="flex items-center gap-2 py-1">
                      <span className="min-w-0 flex-1 truncate select-text font-mono text-[12px]">{shown}</span>
                      <Tooltip content="Stop scanning this folder">
                        <Button
                          look="ghost"
                          size="icon"
                          aria-label={`Remove ${shown}`}
                          onClick={() => set_project_roots(remove_project_root(get_settings().projectRoots, root))}
                        >
                          <X aria-hidden className="h-3.5 w-3.5" />
                        </Button>
                      </Tooltip>
                    </li>
                  );
                })}
              </ul>
            )}
          </Section>
          <Section title="About">
            <Row
              title={`Vantorel ${overview?.appVersion ?? ""}`.trim()}
              text={
                WORDS.runs_locally +
                (IN_APP ? "" : " (Sample data in this preview.)")
              }
              control={
                overview?.macosVersion ? <span className="text-secondary">macOS {overview.macosVersion}</span> : null
              }
            />
          </Section>
        </div>
      </div>
    </ViewLayout>
  );
}
