import { use_scanning_count } from "../lib/scan_query";
import { Spinner } from "../frame/buttons";
import { count_noun, format_bytes } from "../lib/format";
import { use_found } from "../lib/found";
import { FreeSpaceGauge } from "./FreeSpaceGauge";
import { navigate_to } from "./navigation";
import { SUMMARIES } from "./summaries";
import { SIDEBAR_GROUPS, VIEW_TABLE, type ViewId } from "./view_table";

function FoundBytes({ id }: { id: ViewId }) {
  const summary = SUMMARIES[id];
  return summary ? <SummaryBytes summary={summary} /> : null;
}

function SummaryBytes({ summary }: { summary: NonNullable<(typeof SUMMARIES)[ViewId]> }) {
  const found = use_found(summary);
  if (!found || !(found.bytes > 0)) return null;
  return <span className="ml-auto text-[12px] tabular-nums text-tertiary">{format_bytes(found.bytes)}</span>;
}

function ViewButton({ id, current }: { id: ViewId; current: ViewId }) {
  const { title, icon: Icon } = VIEW_TABLE[id];
  const here = id === current;
  return (
    <button
      type="button"
      aria-current={here ? "page" : undefined}
      onClick={() => navigate_to(id)}
      className={`flex h-7 w-full items-center gap-2 short:h-6 shorter:h-[22px] rounded-control px-2 text-left text-[13px] outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 ${
        here ? "bg-accent-500/12 font-medium text-text" : "text-secondary hover:bg-row-hover hover:text-text"
      }`}
    >
      <Icon aria-hidden className={`h-4 w-4 shrink-0 ${here ? "text-accent-500" : ""}`} />
      <span className="truncate">{title}</span>
      <FoundBytes id={id} />
    </button>
  );
}

function ScanningLine() {
  const count = use_scanning_count();
  if (count === 0) return null;
  return (
    <div className="flex items-center gap-2 whitespace-nowrap px-3 pb-2 text-[12px] text-secondary short:pb-1" role="status">
      <Spinner className="h-3.5 w-3.5" />
      {count_noun(count, "scan")} running in background
    </div>
  );
}

/** The sidebar: a drag strip, the sections, the scans running, and the free-space gauge. */
export function Sidebar({ current }: { current: ViewId }) {
  return (
    <aside className="flex h-full w-[232px] shrink-0 flex-col border-r border-line bg-raised">
      <div data-drag-region className="drag-region h-[52px] shrink-0" />
      <nav aria-label="Sections" className="min-h-0 flex-1 overflow-y-auto px-2">
        {SIDEBAR_GROUPS.map((group, index) => (
          <div key={group.label ?? index} className="mb-3 short:mb-1.5 shorter:mb-0.5">
            {group.label && (
              <div className="px-2 pb-1 text-[11px] font-semibold uppercase tracking-wide text-tertiary short:pb-0.5 short:leading-4 shorter:pb-0 shorter:text-[10px] shorter:leading-3">{group.label}</div>
            )}
            {group.views.map((id) => (
              <ViewButton key={id} id={id} current={current} />
            ))}
          </div>
        ))}
        <div className="mt-4 short:mt-2 shorter:mt-1.5">
          <ViewButton id="settings" current={current} />
        </div>
      </nav>
      <ScanningLine />
      <FreeSpaceGauge />
    </aside>
  );
}
