// View id -> the screen that shows it, each loaded when first shown, except the Overview: shown
// at launch, it comes with the page's entry, so the first paint waits for no further request.
// Mounting a view is one line here.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { choose_folders } from "../lib/folder_chooser";
import { navigate_to } from "./navigation";
import { OverviewView } from "./OverviewView";
import { is_view_id, type ViewId } from "./view_table";

type Screen = LazyExoticComponent<ComponentType> | ComponentType;

/** A view loaded when first shown, inside the tooltips' timing (which comes with it). */
function load<M>(importer: () => Promise<M>, pick: (module: M) => ComponentType): Screen {
  return lazy(() =>
    Promise.all([importer(), import("../frame/controls")]).then(([module, { TooltipTiming }]) => {
      const View = pick(module);
      return {
        default: () => (
          <TooltipTiming>
            <View />
          </TooltipTiming>
        ),
      };
    }),
  );
}

/** The Archive view picks one folder at a time. */
async function choose_one_folder(title: string, start: string): Promise<string | null> {
  const paths = await choose_folders(title, start, false);
  return paths?.[0] ?? null;
}

function go(view: string): void {
  if (is_view_id(view)) navigate_to(view);
}

export const VIEW_SCREENS: Record<ViewId, Screen> = {
  overview: OverviewView,
  caches: load(() => import("../views/caches/CachesView"), (m) => m.CachesView),
  browsers: load(() => import("../views/browsers/BrowsersView"), (m) => m.BrowsersView),
  downloads: load(() => import("../views/downloads/DownloadsView"), (m) => m.DownloadsView),
  junk: load(() => import("../views/junk/JunkView"), (m) => m.JunkView),
  apps: load(() => import("../views/apps/AppsView"), (m) => () => <m.AppsView />),
  leftovers: load(() => import("../views/leftovers/LeftoversView"), (m) => m.LeftoversView),
  space: load(() => import("../views/space/SpaceMapView"), (m) => m.SpaceMapView),
  stale: load(() => import("../views/stale/StaleView"), (m) => m.StaleView),
  photos: load(
    () => Promise.all([import("../views/photos/PhotosView"), import("../lib/archive_store")]),
    ([m, { archive_store }]) =>
      () => (
        <m.PhotosView
          onOpenArchive={(path) => {
            archive_store.choose_source(path);
            navigate_to("archive");
          }}
        />
      ),
  ),
  projects: load(
    () => import("../views/projects/ProjectsView"),
    (m) => () => <m.ProjectsView onChooseFolders={() => navigate_to("settings")} />,
  ),
  packages: load(() => import("../views/packages/PackagesView"), (m) => () => <m.PackagesView onOpenJunk={() => navigate_to("junk")} />),
  docker: load(() => import("../views/docker/DockerView"), (m) => m.DockerView),
  archive: load(
    () => import("../views/archive/ArchiveView"),
    (m) => () => <m.ArchiveView chooseFolder={choose_one_folder} navigate={go} />,
  ),
  settings: load(() => import("./SettingsView"), (m) => m.SettingsView),
};
