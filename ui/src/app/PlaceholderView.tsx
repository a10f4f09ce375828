import { Construction } from "lucide-react";
import type { ComponentType } from "react";
import { EmptyState, ViewLayout } from "../frame/panels";
import { TrashCard } from "../frame/TrashCard";
import { VIEW_TABLE, type ViewId } from "./view_table";

/** Views that show the Trash card above their content. */
const WITH_TRASH_CARD: ReadonlySet<ViewId> = new Set(["junk", "photos"]);

/** The screen of an area that this build does not have yet: its title and an empty state. */
export function PlaceholderView({ id }: { id: ViewId }) {
  const { title } = VIEW_TABLE[id];
  return (
    <ViewLayout title={title}>
      <div className="flex h-full flex-col">
        {WITH_TRASH_CARD.has(id) && (
          <div className="shrink-0 px-5 pt-3">
            <TrashCard />
          </div>
        )}
        <div className="min-h-0 flex-1">
          <EmptyState icon={<Construction />} title={title} text={`${title} is not in this build yet.`} />
        </div>
      </div>
    </ViewLayout>
  );
}

export function placeholder_screen(id: ViewId): ComponentType {
  const Screen = () => <PlaceholderView id={id} />;
  Screen.displayName = `Placeholder(${id})`;
  return Screen;
}
