import { Container } from "lucide-react";
import { useMemo } from "react";
import { count_noun, format_bytes } from "../../lib/format";
import { IconTile, Tooltip } from "../../frame/controls";
import { DockerCheck } from "./DockerCheck";
import {
  docker_item_selectable,
  docker_selection_key,
  filter_docker_items,
  KIND_NAMES,
  type KindFilter,
} from "./rules";
import type { DockerEngine } from "./schemas";

const FIGURES = [
  ["Images", "imageBytes", "Shared layers counted once"],
  ["Containers", "containerBytes", "Writable layers only"],
  ["Volumes", "volumeBytes", "Persistent data"],
  ["Build cache", "buildCacheBytes", "May overlap images"],
] as const;

function size_text(bytes: number | null): string {
  return bytes === null ? "Unknown" : format_bytes(bytes);
}

/** One engine: its figures and the table of its items under the view's filters. */
export function DockerEngineSection({
  engine,
  kind,
  search,
  selection,
  onSelect,
}: {
  engine: DockerEngine;
  kind: KindFilter;
  search: string;
  selection: ReadonlySet<string>;
  /** Selects (true) or deselects the items of these keys. */
  onSelect: (keys: string[], selected: boolean) => void;
}) {
  const items = useMemo(
    () => filter_docker_items(engine.usage?.items ?? [], kind, search),
    [engine.usage, kind, search],
  );
  const selectable = items.filter((item) => docker_item_selectable(engine, item)).map((item) => docker_selection_key(engine, item));
  const chosen = selectable.filter((key) => selection.has(key)).length;
  const all = selectable.length > 0 && chosen === selectable.length;

  return (
    <section aria-label={engine.name} className="rounded-card border border-line bg-raised">
      <header className="flex items-center gap-3 border-b border-line px-4 py-3">
        <IconTile icon={<Container />} tone={engine.error ? "grey" : "blue"} />
        <div className="min-w-0 flex-1">
          <h2 className="truncate font-semibold">{engine.name}</h2>
          <Tooltip content={engine.socket}>
            <div className="selectable truncate text-[12px] text-tertiary">
              {engine.context} · {engine.socket}
            </div>
          </Tooltip>
        </div>
        <span className="shrink-0 text-secondary">
          {engine.error !== null ? "Unavailable" : count_noun(engine.usage?.items.length ?? 0, "item")}
        </span>
      </header>
      {engine.error !== null ? (
        <p className="selectable px-4 py-3 text-secondary">{engine.error}</p>
      ) : engine.usage !== null ? (
        <div className="flex flex-col gap-3 px-4 py-3">
          <dl className="grid grid-cols-4 gap-3">
            {FIGURES.map(([label, field, note]) => (
              <div key={label} className="rounded-group bg-content px-3 py-2">
                <dt className="text-[12px] text-secondary">{label}</dt>
                <dd className="text-[15px] font-semibold tabular-nums">{size_text(engine.usage![field])}</dd>
                <dd className="text-[11px] text-tertiary">{note}</dd>
              </div>
            ))}
          </dl>
          {items.length === 0 ? (
            <p className="py-2 text-secondary">
              {engine.usage.items.length === 0
                ? "This engine has no containers, images, volumes or build cache."
                : "Nothing matches these filters."}
            </p>
          ) : (
            <table className="w-full table-fixed border-collapse">
              <caption className="sr-only">{`${engine.name} storage, largest measured items first`}</caption>
              <thead>
                <tr className="border-b border-line text-left text-[12px] text-secondary">
                  <th className="w-8 py-1.5">
                    <DockerCheck
                      label={`Select deletable items in ${engine.name}`}
                      checked={all}
                      indeterminate={chosen > 0 && !all}
                      disabled={selectable.length === 0}
                      onChange={() => onSelect(selectable, !all)}
                    />
                  </th>
                  <th className="py-1.5 font-medium">Name</th>
                  <th className="w-28 py-1.5 font-medium">Kind</th>
                  <th className="w-28 py-1.5 text-right font-medium">Size</th>
                </tr>
              </thead>
              <tbody>
                {items.map((item) => {
                  const key = docker_selection_key(engine, item);
                  const can_select = docker_item_selectable(engine, item);
                  return (
                    <tr key={key} className="border-b border-line/60 align-top last:border-b-0">
                      <td className="py-2">
                        <DockerCheck
                          label={`Select ${item.name} in ${engine.name}`}
                          checked={can_select && selection.has(key)}
                          disabled={!can_select}
                          onChange={(next) => onSelect([key], next)}
                        />
                      </td>
                      <td className="min-w-0 py-2 pr-3">
                        <div className="selectable truncate font-medium">{item.name}</div>
                        <Tooltip content={`${item.detail} · ${item.id}`}>
                          <div className="truncate text-[12px] text-secondary">{item.detail}</div>
                        </Tooltip>
                        {item.removalBlocked !== null && (
                          <div className="text-[12px] text-caution">{item.removalBlocked}</div>
                        )}
                      </td>
                      <td className="py-2 text-secondary">{KIND_NAMES[item.kind]}</td>
                      <td className="py-2 text-right tabular-nums">
                        <div>{size_text(item.bytes)}</div>
                        {item.sharedBytes !== null && item.sharedBytes > 0 && (
                          <div className="text-[12px] text-tertiary">{format_bytes(item.sharedBytes)} shared</div>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      ) : null}
    </section>
  );
}
