import { AppWindow, Disc3, File, FileArchive, FileText, Film, Files, Folder, FolderLock, Image, Music, Package } from "lucide-react";
import { IconTile, type TileTone } from "../../frame/controls";
import type { SpaceNode } from "./schemas";
import { icon_kind, type IconKind } from "./texts";

const ICONS: Record<IconKind, [typeof File, TileTone]> = {
  "smaller-files": [Files, "grey"],
  inaccessible: [FolderLock, "caution"],
  app: [AppWindow, "blue"],
  photos: [Image, "blue"],
  folder: [Folder, "blue"],
  film: [Film, "grey"],
  image: [Image, "grey"],
  music: [Music, "grey"],
  archive: [FileArchive, "grey"],
  disk: [Disc3, "grey"],
  package: [Package, "grey"],
  text: [FileText, "grey"],
  file: [File, "grey"],
};

/** A node's row icon, chosen by its kind and, for files, its extension. */
export function NodeIcon({ node }: { node: SpaceNode }) {
  const kind = icon_kind(node);
  const [Icon, tone] = ICONS[kind];
  return <IconTile icon={<Icon data-icon={kind} />} tone={tone} />;
}
