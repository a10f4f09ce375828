import { Tooltip } from "@base-ui/react/tooltip";
import { useQuery } from "@tanstack/react-query";
import { HardDrive } from "lucide-react";
import { Toaster } from "sonner";
import { IN_APP } from "../lib/bridge";
import { format_bytes } from "../lib/format";
import { system_queries } from "../lib/queries";
import { ProjectsView } from "../views/projects/ProjectsView";
import { SampleListView } from "../views/sample/SampleListView";
import { SpaceMapView } from "../views/space/SpaceMapView";
import { StaleView } from "../views/stale/StaleView";
import { EmptyState, ViewLayout } from "./panels";
import { RemovalDialogHost } from "./RemovalDialog";
import { use_hash_view } from "./route";
import { TrashCard } from "./TrashCard";

/** The page's root: tooltip timing, the main area, the removal dialog host and the toasts.
 *  Until the navigation shell arrives the main area hosts the view the location hash names
 *  ("#/space": the Space Map, "#/stale": Unused Folders, "#/projects": Projects), else one list
 *  view (preview) or the disk figures and the Trash card (inside the application). */
export function App() {
  const view = use_hash_view();
  let shown;
  if (view === "space") shown = <SpaceMapView />;
  else if (view === "stale") shown = <StaleView />;
  else if (view === "projects") shown = <ProjectsView onChooseFolders={() => (window.location.hash = "#/settings")} />;
  else shown = IN_APP ? <DesktopHome /> : <SampleListView />;
  return (
    <Tooltip.Provider delay={550} closeDelay={0} timeout={400}>
      <main className="h-full">{shown}</main>
      <RemovalDialogHost />
      <Toaster position="bottom-center" />
    </Tooltip.Provider>
  );
}

function DesktopHome() {
  const disk = useQuery(system_queries.disk()).data;
  return (
    <ViewLayout
      title="Vantorel"
      subtitle={disk ? `${disk.volumeName} · ${format_bytes(disk.freeBytes)} free` : undefined}
    >
      <div className="flex h-full flex-col">
        <div className="shrink-0 px-5 pt-3">
          <TrashCard />
        </div>
        <EmptyState icon={<HardDrive />} title="Vantorel" />
      </div>
    </ViewLayout>
  );
}
