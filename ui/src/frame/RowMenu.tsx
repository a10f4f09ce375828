import { Menu } from "@base-ui/react/menu";
import { WORDS } from "@platform-words";
import { Copy, ExternalLink, FolderSearch } from "lucide-react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { open_path, reveal_in_finder } from "../lib/system_actions";

/** The look of one row-menu item, for views that add their own items. */
export const ROW_MENU_ITEM =
  "flex h-7 cursor-default items-center gap-2 rounded-inner px-2 outline-none data-[highlighted]:bg-accent-500 data-[highlighted]:text-white [&_svg]:h-3.5 [&_svg]:w-3.5";

function run(action: (path: string) => Promise<null>, path: string, fallback: string): void {
  action(path).catch((error: unknown) => {
    const message = error instanceof Error && error.message !== "" ? error.message : fallback;
    toast.error(message);
  });
}

/** The row-menu items for a path; a view's own items go before "Copy Path". */
export function RowMenu({ path, canOpen = true, children }: { path: string; canOpen?: boolean; children?: ReactNode }) {
  return (
    <>
      <Menu.Item className={ROW_MENU_ITEM} onClick={() => run(reveal_in_finder, path, "Could not reveal it")}>
        <FolderSearch aria-hidden />
        {WORDS.reveal}
      </Menu.Item>
      {canOpen && (
        <Menu.Item className={ROW_MENU_ITEM} onClick={() => run(open_path, path, "Could not open it")}>
          <ExternalLink aria-hidden />
          Open
        </Menu.Item>
      )}
      {children}
      <Menu.Item
        className={ROW_MENU_ITEM}
        onClick={() => {
          navigator.clipboard.writeText(path).then(
            () => toast("Path copied"),
            (error: unknown) => toast.error(error instanceof Error ? error.message : String(error)),
          );
        }}
      >
        <Copy aria-hidden />
        Copy Path
      </Menu.Item>
    </>
  );
}

/** The popup a row's "More actions" button opens. */
export function RowMenuPopup({ children }: { children: ReactNode }) {
  return (
    <Menu.Portal>
      <Menu.Positioner side="bottom" align="end" sideOffset={4} className="z-40">
        {/* The popup sits in the row's tree: a click on an item must not reach the row, which
            would tick it. */}
        <Menu.Popup
          onClick={(event) => event.stopPropagation()}
          className="min-w-44 rounded-group border border-line bg-content p-1 text-[13px] shadow-xl outline-none"
        >
          {children}
        </Menu.Popup>
      </Menu.Positioner>
    </Menu.Portal>
  );
}
