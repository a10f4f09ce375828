import { Menu } from "@base-ui/react/menu";
import { WORDS } from "@platform-words";
import { useQueryClient } from "@tanstack/react-query";
import { AppWindow, FileSearch, SearchX } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { tilde_path } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_scan_query } from "../../lib/scan_query";
import { Badge, FilterField, SegmentedChoice } from "../../frame/controls";
import { RescanButton } from "../../frame/header_actions";
import { EmptyState, ScanErrorPanel, ScanProgressPanel, ViewLayout } from "../../frame/panels";
import { use_row_exit } from "../../frame/row_exit";
import { ROW_MENU_ITEM, RowMenu } from "../../frame/RowMenu";
import { keep_present, type ListColumn, type Sort } from "../../frame/selection";
import { SelectionBar } from "../../frame/SelectionBar";
import { SharedList } from "../../frame/SharedList";
import { AppIcon } from "./AppIcon";
import { apps_queries } from "./queries";
import {
  app_badges,
  empty_match_text,
  FILTERS,
  filter_counts,
  header_subtitle,
  last_opened_text,
  last_opened_value,
  selected_apps,
  shown_apps,
  without_apps,
  type AppFilter,
} from "./rules";
import type { App, AppsList } from "./schemas";
import { page_uninstall_deps, UninstallDialog, type UninstallMode } from "./UninstallDialog";
import type { UninstallDeps } from "./uninstall_flow";

const get_id = (app: App) => app.id;
const get_bytes = (app: App) => app.bytes;
const get_name = (app: App) => app.name;
const can_select = (app: App) => app.canUninstall;

const COLUMNS: ListColumn<App>[] = [
  {
    id: "opened",
    label: "Last opened",
    width: 112,
    align: "left",
    render: (app) => last_opened_text(app),
    sortValue: last_opened_value,
  },
  {
    id: "source",
    label: "Source",
    width: 96,
    align: "left",
    render: (app) =>
      app.source === "app-store" ? (
        <Badge>App Store</Badge>
      ) : app.source === "homebrew" ? (
        <Badge tone="blue">Homebrew</Badge>
      ) : (
        <span className="text-tertiary">Other</span>
      ),
  },
];

interface OpenDialog {
  mode: UninstallMode;
  apps: App[];
  /** A fresh dialog for every opening. */
  key: number;
}

/** The installed applications with their icons, and uninstalling them with their files. */
export function AppsView({ make_deps = page_uninstall_deps }: { make_deps?: (on_uninstalled: (ids: string[]) => void) => UninstallDeps }) {
  const options = apps_queries.scan();
  const scan = use_scan_query(options);
  const client = useQueryClient();
  const home = use_home_folder();
  const [filter, set_filter] = useState<AppFilter>("all");
  const [search, set_search] = useState("");
  const [sort, set_sort] = useState<Sort>({ by: "size", direction: "desc" });
  const [selected, set_selected] = useState<ReadonlySet<string>>(() => new Set());
  const [dialog, set_dialog] = useState<OpenDialog | null>(null);
  const { exitingIds, exit_rows } = use_row_exit();

  const result = scan.data;
  const shown = useMemo(() => (result ? shown_apps(result.apps, filter, search) : []), [result, filter, search]);
  const counts = useMemo(() => (result ? filter_counts(result.apps) : null), [result]);
  // With no app at all, the filters by source may be left out (where no source can fill).
  const shown_filters = result !== undefined && result.apps.length > 0;
  const chosen = selected_apps(result, selected);

  const render_primary = useCallback(
    (app: App) => ({
      icon: <AppIcon path={app.path} name={app.name} />,
      title: (
        <>
          {app.name}
          {app.version !== null && <span className="ml-1.5 text-[12px] font-normal text-tertiary">{app.version}</span>}
        </>
      ),
      badges: (
        <>
          {app_badges(app).map((badge) =>
            badge === "running" ? (
              <Badge key={badge} tone="blue">
                Running
              </Badge>
            ) : (
              <Badge key={badge}>{badge === "this-app" ? "This app" : "Protected"}</Badge>
            ),
          )}
        </>
      ),
      subtitle: tilde_path(app.path, home),
    }),
    [home],
  );

  function open_dialog(mode: UninstallMode, apps: App[]): void {
    if (apps.length === 0) return;
    set_dialog((current) => ({ mode, apps, key: (current?.key ?? 0) + 1 }));
  }

  const on_uninstalled = useCallback(
    (ids: string[]) =>
      exit_rows(ids, () => {
        const data = client.getQueryData<AppsList>(options.queryKey);
        if (data) {
          const rest = without_apps(data, ids);
          client.setQueryData<AppsList>(options.queryKey, rest);
          set_selected((current) => keep_present(current, rest.apps.map(get_id)));
        }
      }),
    [client, exit_rows, options.queryKey],
  );

  let body;
  if (scan.error) {
    body = <ScanErrorPanel error={scan.error} onRetry={scan.rescan} />;
  } else if (!result) {
    body = <ScanProgressPanel label="Measuring your apps" progress={scan.progress} home={home} onCancel={scan.cancel} />;
  } else if (result.apps.length === 0) {
    body = <EmptyState icon={<AppWindow />} title="No apps found" text={WORDS.no_apps} />;
  } else if (shown.length === 0) {
    body = <EmptyState icon={<SearchX />} title="No apps match" text={empty_match_text(filter)} />;
  } else {
    body = (
      <SharedList
        label="Applications"
        items={shown}
        getId={get_id}
        getBytes={get_bytes}
        getName={get_name}
        renderPrimary={render_primary}
        columns={COLUMNS}
        selected={selected}
        onSelectedChange={set_selected}
        sort={sort}
        onSortChange={set_sort}
        exitingIds={exitingIds}
        isSelectable={can_select}
        rowMenu={(app) => (
          <RowMenu path={app.path}>
            <Menu.Item className={ROW_MENU_ITEM} disabled={!app.canUninstall} onClick={() => open_dialog("inspect", [app])}>
              <FileSearch aria-hidden />
              Show Support Files
            </Menu.Item>
          </RowMenu>
        )}
      />
    );
  }

  return (
    <ViewLayout
      title="Applications"
      subtitle={header_subtitle(result)}
      actions={
        <RescanButton onRescan={scan.rescan} busy={scan.isFetching} />
      }
      toolbar={
        counts && (shown_filters || WORDS.no_apps_filters) ? (
          <>
            <SegmentedChoice
              label="Show"
              value={filter}
              options={FILTERS.map((option) => ({ ...option, count: counts[option.value] }))}
              onChange={set_filter}
            />
            <FilterField value={search} onChange={set_search} placeholder="Filter apps" />
          </>
        ) : undefined
      }
    >
      <div className="relative h-full">
        {body}
        <SelectionBar
          count={chosen.length}
          bytes={chosen.reduce((sum, app) => sum + app.bytes, 0)}
          actionLabel="Uninstall"
          onReview={() => open_dialog("uninstall", chosen)}
          onClear={() => set_selected(new Set())}
        />
      </div>
      {dialog && (
        <UninstallDialog
          key={dialog.key}
          mode={dialog.mode}
          apps={dialog.apps}
          deps={make_deps(on_uninstalled)}
          onClose={() => set_dialog((current) => (current?.key === dialog.key ? null : current))}
        />
      )}
    </ViewLayout>
  );
}
