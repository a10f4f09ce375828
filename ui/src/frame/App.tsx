import { Tooltip } from "@base-ui/react/tooltip";
import { useQuery } from "@tanstack/react-query";
import { HardDrive } from "lucide-react";
import { Toaster } from "sonner";
import { IN_APP } from "../lib/bridge";
import { choose_folders } from "../lib/folder_chooser";
import { format_bytes } from "../lib/format";
import { system_queries } from "../lib/queries";
import { ArchiveView } from "../views/archive/ArchiveView";
import { DockerView } from "../views/docker/DockerView";
import { SampleListView } from "../views/sample/SampleListView";
import { SpaceMapView } from "../views/space/SpaceMapView";
import { EmptyState, ViewLayout } from "./panels";
import { RemovalDialogHost } from "./RemovalDialog";
import { use_hash_view } from "./route";
import { TrashCard } from "./TrashCard";

/** The page's root: tooltip timing, the main area, the removal dialog host and the toasts.
 *  Until the navigation shell arrives the main area hosts the view the location hash names
 *  ("#/space": the Space Map, "#/archive", "#/docker"), else one list view (preview) or the disk figures and the Trash
 *  card (inside the application). */
export function App() {
  const view = use_hash_view();
  let shown;
  if (view === "space") shown = <SpaceMapView />;
  else if (view === "archive")
    shown = (
      <ArchiveView
        chooseFolder={async (title, start) => (await choose_folders(title, start, false))?.[0] ?? null}
        navigate={(next) => (window.location.hash = `#/${next}`)}
      />
    );
  else if (view === "docker") shown = <DockerView />;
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
