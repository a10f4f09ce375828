// The space map's benchmark page: times the layout against a bare squarified tree map of the
// same values, and the map's render against a plain render of as many placed boxes. The
// runner (run.mjs) calls window.space_map_bench in headless Chromium.
import "./bench.css";
import { QueryClientProvider } from "@tanstack/react-query";
import { hierarchy, treemap, treemapSquarify } from "d3-hierarchy";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { create_query_client } from "../src/lib/queries";
import { space_map_layout } from "../src/views/space/map_layout";
import type { SpaceChildren, SpaceNode } from "../src/views/space/schemas";
import { SpaceMap } from "../src/views/space/SpaceMap";

const WIDTH = 760;
const HEIGHT = 600;

function node(id: number, bytes: number, kind: SpaceNode["kind"] = "directory"): SpaceNode {
  return {
    id, name: `folder-${id}`, path: `/bench/folder-${id}`, kind, bytes, share: 0.001, files: 10,
    modified: "2026-01-01T00:00:00Z", hasChildren: kind === "directory", removal: "trash",
  };
}

/** The largest answer the engine sends: 400 children, previews of 24 nodes for the first 48,
 *  and a remainder. */
export function largest_answer(): SpaceChildren {
  let next = 1000;
  const children = Array.from({ length: 400 }, (_, i) => {
    const bytes = Math.round(4e10 / (i + 1) ** 1.1);
    const preview = i < 48 ? Array.from({ length: 24 }, (_, j) => node(next++, Math.round(bytes / (j + 3) ** 1.3), j % 3 ? "file" : "directory")) : [];
    const shown = preview.reduce((sum, p) => sum + p.bytes, 0);
    return { ...node(i + 1, Math.max(bytes, shown)), preview, previewRest: { count: i < 48 ? 7 : 0, bytes: i < 48 ? Math.max(bytes - shown, 0) : 0 } };
  });
  const remainder = { count: 120, bytes: 3e9 };
  const total = children.reduce((sum, c) => sum + c.bytes, 0) + remainder.bytes;
  return { node: node(0, total), trail: [{ id: 0, name: "Bench", path: "/bench" }], children, remainder };
}

function bare_d3(answer: SpaceChildren) {
  interface Item { bytes: number; children?: Item[] }
  const items: Item[] = answer.children.map((child) =>
    child.preview.length > 0
      ? { bytes: 0, children: [...child.preview.map((p) => ({ bytes: p.bytes })), { bytes: Math.max(child.bytes - child.preview.reduce((s, p) => s + p.bytes, 0), 0) }] }
      : { bytes: child.bytes },
  );
  items.push({ bytes: answer.remainder.bytes });
  const root = hierarchy<Item>({ bytes: 0, children: items }).sum((item) => (item.children ? 0 : item.bytes)).sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  return treemap<Item>().tile(treemapSquarify).size([WIDTH, HEIGHT]).round(true)(root).descendants().length;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Median ms per call over `runs` batches of `batch` calls. */
function time(run: () => unknown, runs: number, batch: number): number {
  for (let i = 0; i < batch; i++) run();
  const samples: number[] = [];
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) run();
    samples.push((performance.now() - start) / batch);
  }
  return median(samples);
}

const stage = document.getElementById("stage")!;
const client = create_query_client();

// Script time (render and commit) of the last render_once, beside its total.
let last_script_ms = 0;

function render_once(element: React.ReactNode): number {
  const host = document.createElement("div");
  host.style.cssText = `position:absolute;inset:0;width:${WIDTH}px;height:${HEIGHT}px`;
  stage.append(host);
  const root = createRoot(host);
  const start = performance.now();
  flushSync(() => root.render(element));
  last_script_ms = performance.now() - start;
  // Forces style and layout, so both sides pay for the boxes they placed.
  void host.getBoundingClientRect();
  void host.offsetHeight;
  const ms = performance.now() - start;
  root.unmount();
  host.remove();
  return ms;
}

function PlainBoxes({ boxes }: { boxes: { x: number; y: number; width: number; height: number }[] }) {
  return (
    <div style={{ position: "relative", width: "100%", height: "100%" }}>
      {boxes.map((box, i) => (
        <div key={i} style={{ position: "absolute", left: box.x, top: box.y, width: box.width, height: box.height, background: "rgb(63 117 221 / 0.12)", borderRadius: 4 }} />
      ))}
    </div>
  );
}

declare global {
  interface Window {
    space_map_bench: () => Record<string, number>;
  }
}

window.space_map_bench = () => {
  const answer = largest_answer();
  const layout_ms = time(() => space_map_layout(answer, WIDTH, HEIGHT), 15, 20);
  const d3_ms = time(() => bare_d3(answer), 15, 20);
  const tiles = space_map_layout(answer, WIDTH - 24, HEIGHT - 24);
  const noop = () => undefined;
  const map = () => (
    <QueryClientProvider client={client}>
      <SpaceMap answer={answer} selection={new Set()} exitingIds={new Set()} revision={0} folderName="Bench" onOpen={noop} onToggle={noop} onUp={null} />
    </QueryClientProvider>
  );
  const plain = () => <PlainBoxes boxes={tiles} />;
  const map_samples: number[] = [];
  const plain_samples: number[] = [];
  const map_script: number[] = [];
  const plain_script: number[] = [];
  // The map must have drawn its tiles within the timed render.
  const probe = document.createElement("div");
  probe.style.cssText = `position:absolute;inset:0;width:${WIDTH}px;height:${HEIGHT}px`;
  stage.append(probe);
  const probe_root = createRoot(probe);
  flushSync(() => probe_root.render(map()));
  const drawn = probe.querySelectorAll("[data-tile-key]").length;
  probe_root.unmount();
  probe.remove();
  for (let i = 0; i < 3; i++) {
    render_once(map());
    render_once(plain());
  }
  for (let i = 0; i < 15; i++) {
    map_samples.push(render_once(map()));
    map_script.push(last_script_ms);
    plain_samples.push(render_once(plain()));
    plain_script.push(last_script_ms);
  }
  const tiny = { ...answer, children: answer.children.slice(0, 1), remainder: { count: 0, bytes: 0 } };
  const tiny_samples: number[] = [];
  for (let i = 0; i < 15; i++) tiny_samples.push(render_once(<QueryClientProvider client={client}><SpaceMap answer={tiny} selection={new Set()} exitingIds={new Set()} revision={0} folderName="Bench" onOpen={noop} onToggle={noop} onUp={null} /></QueryClientProvider>));
  console.log("tiny map render", median(tiny_samples));
  return {
    tiles: tiles.length,
    map_tiles_drawn: drawn,
    layout_ms,
    d3_ms,
    layout_ratio: layout_ms / d3_ms,
    map_render_ms: median(map_samples),
    plain_render_ms: median(plain_samples),
    render_ratio: median(map_samples) / median(plain_samples),
    map_script_ms: median(map_script),
    plain_script_ms: median(plain_script),
  };
};
