// The manager list, one manager's scan details and one entry's details.
import { Dialog } from "@base-ui/react/dialog";
import { WORDS } from "@platform-words";
import { FolderSearch } from "lucide-react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { base_name, count_noun, format_bytes, tilde_path } from "../../lib/format";
import { reveal_in_finder } from "../../lib/system_actions";
import { Button, IconTile } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { manager_icon } from "./icons";
import type { ManagerEntry, PackageEntry, PackageInventory } from "./schemas";

function reveal(path: string): void {
  reveal_in_finder(path).catch((error: unknown) =>
    toast.error(error instanceof Error && error.message !== "" ? error.message : "Could not reveal it"),
  );
}

function RevealButton({ path }: { path: string }) {
  return (
    <Button size="sm" look="ghost" onClick={() => reveal(path)}>
      <FolderSearch aria-hidden className="h-3 w-3" />
      {WORDS.reveal}
    </Button>
  );
}

function InfoDialog({
  title,
  description,
  footer,
  onClose,
  children,
}: {
  title: string;
  description: string;
  footer: ReactNode;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Dialog.Root
      open
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <DialogFrame title={title} description={description} footer={footer}>
        {children}
      </DialogFrame>
    </Dialog.Root>
  );
}

export function ManagerListDialog({
  inventory,
  onRemove,
  onClose,
}: {
  inventory: PackageInventory;
  onRemove: (manager: ManagerEntry) => void;
  onClose: () => void;
}) {
  return (
    <InfoDialog
      title="Package managers"
      description="Manage installations, including tools with no global packages."
      onClose={onClose}
      footer={
        <Button look="primary" onClick={onClose}>
          Done
        </Button>
      }
    >
      <ul className="flex flex-col">
        {inventory.managers.map((manager) => (
          <li key={manager.id} className="flex items-center gap-3 border-b border-line/60 py-2 last:border-b-0">
            <IconTile icon={manager_icon(manager.id)} tone="grey" />
            <div className="min-w-0 flex-1">
              <div className="flex items-baseline gap-2">
                <span className="font-medium">{manager.name}</span>
                {manager.version !== null && <span className="text-[12px] text-tertiary">{manager.version}</span>}
              </div>
              <div className="text-[12px] text-secondary">
                {count_noun(manager.packages.length, "listed item")}
                {manager.error !== null && " · Partial scan"}
              </div>
            </div>
            <Button size="sm" aria-label={`Review removal of ${manager.name}`} onClick={() => onRemove(manager)}>
              Remove…
            </Button>
          </li>
        ))}
      </ul>
    </InfoDialog>
  );
}

export function ScanDetailsDialog({
  manager,
  home,
  onRemove,
  onClose,
}: {
  manager: ManagerEntry;
  home: string | undefined;
  onRemove: () => void;
  onClose: () => void;
}) {
  return (
    <InfoDialog
      title={`${manager.name} scan`}
      description="Global installations, managed environments and stored data."
      onClose={onClose}
      footer={
        <>
          <Button onClick={onRemove}>Remove manager…</Button>
          <Button look="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {manager.error !== null && (
          <div className="rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
            <div className="font-medium text-caution">Partial scan</div>
            <div className="selectable text-secondary">{manager.error}</div>
          </div>
        )}
        <p className="text-secondary">
          Stored copies and shared caches are listed for inspection. Their size does not mean they are safe to remove.
          Project dependencies are covered by Projects.
        </p>
        {manager.locations.length > 0 && (
          <div>
            <div className="mb-1 text-[12px] font-medium text-tertiary">Locations found</div>
            <ul>
              {manager.locations.map((location) => (
                <li key={location} className="flex items-center gap-2 py-0.5">
                  <span className="selectable min-w-0 flex-1 truncate">{tilde_path(location, home)}</span>
                  <RevealButton path={location} />
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </InfoDialog>
  );
}

export function PackageDetailsDialog({
  entry,
  home,
  onClose,
}: {
  entry: PackageEntry;
  home: string | undefined;
  onClose: () => void;
}) {
  const size = format_bytes(entry.bytes);
  return (
    <InfoDialog
      title={entry.name}
      description={entry.kind === "storage" ? `${size} stored` : `${size} installed`}
      onClose={onClose}
      footer={
        <Button look="primary" onClick={onClose}>
          Done
        </Button>
      }
    >
      <div className="flex flex-col gap-3">
        {entry.note !== null && <p>{entry.note}</p>}
        {entry.path !== null && <p className="selectable text-secondary">{tilde_path(entry.path, home)}</p>}
        {entry.installations.length > 0 && (
          <div>
            <div className="mb-1 text-[12px] font-medium text-tertiary">Installed versions</div>
            <ul>
              {entry.installations.map((copy) => (
                <li key={copy.path} className="flex items-center gap-3 border-b border-line/60 py-1.5 last:border-b-0">
                  <div className="min-w-0 flex-1">
                    <div className="flex items-baseline gap-2">
                      <span className="font-medium">{copy.version ?? base_name(copy.path)}</span>
                      <span className="figure text-[12px] tabular-nums">{format_bytes(copy.bytes)}</span>
                    </div>
                    <div className="selectable truncate text-[12px] text-tertiary">{tilde_path(copy.path, home)}</div>
                  </div>
                  <RevealButton path={copy.path} />
                </li>
              ))}
            </ul>
            <p className="mt-2 text-[12px] text-tertiary">
              Version sizes are included in the package total. Homebrew decides which old versions can be cleaned up.
            </p>
          </div>
        )}
      </div>
    </InfoDialog>
  );
}
