// The Browsers view's answers in preview (the page outside the application): Chrome with two
// profiles and running, Safari, Firefox, and an Edge that macOS keeps closed; quitting a browser
// takes a moment and succeeds.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, sample_delay, simulate_progress } from "../../lib/preview";
import type { BrowserQuit, BrowserResult, BrowserTarget, BrowsersScan, TargetKind } from "./schemas";

const H = SAMPLE_HOME;

const KINDS: Record<TargetKind, { label: string; note: string }> = {
  "page-cache": { label: "Page cache", note: "Websites download these again as you browse." },
  "compiled-scripts": { label: "Compiled scripts", note: "Scripts are compiled again the next time a site needs them." },
  "gpu-shaders": { label: "GPU shaders", note: "Your graphics chip compiles these again on demand." },
  "service-worker-storage": { label: "Service worker storage", note: "Offline copies kept by web apps. They download again on your next visit." },
  "service-worker-scripts": { label: "Service worker scripts", note: "Web app scripts, fetched again on your next visit." },
  "component-downloads": { label: "Component downloads", note: "Browser components, downloaded again when needed." },
  "sent-crash-reports": { label: "Sent crash reports", note: "Crash reports the browser already sent." },
  "startup-cache": { label: "Startup cache", note: "Rebuilt the next time the browser starts." },
  thumbnails: { label: "Page thumbnails", note: "Previews for the new tab page, made again as you browse." },
  "jump-list-icons": { label: "Jump list icons", note: "Site icons, fetched again as you browse." },
};

function target(browser: string, profile: string | null, kind: TargetKind, paths: [string, number][]): BrowserTarget {
  return {
    id: `${browser}/${profile ?? "shared"}/${kind}`,
    kind,
    ...KINDS[kind],
    profile,
    paths: paths.map(([path, bytes]) => ({ path, bytes })),
    bytes: paths.reduce((sum, [, bytes]) => sum + bytes, 0),
    modifiedAt: "2026-05-02T08:30:00+00:00",
    removal: "delete",
  };
}

function browser(partial: Omit<BrowserResult, "totalBytes" | "readable" | "isRunning"> & Partial<BrowserResult>): BrowserResult {
  return {
    isRunning: false,
    readable: true,
    ...partial,
    totalBytes: partial.targets.reduce((sum, t) => sum + t.bytes, 0),
  };
}

/** A fresh sample result. */
export function browsers_sample(): BrowsersScan {
  const chrome = `${H}/Library/Application Support/Google/Chrome`;
  const chrome_caches = `${H}/Library/Caches/Google/Chrome`;
  const firefox = `${H}/Library/Caches/Firefox/Profiles/k3v9x2qa.default-release`;
  const browsers: BrowserResult[] = [
    browser({
      id: "chrome", name: "Google Chrome", family: "chromium", bundleId: "com.google.Chrome", isRunning: true,
      profiles: [{ id: "Default", name: "Robin" }, { id: "Profile 1", name: "Work" }],
      targets: [
        target("chrome", "Default", "page-cache", [[`${chrome_caches}/Default/Cache`, 1_420_000_000]]),
        target("chrome", "Default", "compiled-scripts", [[`${chrome_caches}/Default/Code Cache`, 212_000_000], [`${chrome}/Default/Code Cache`, 18_000_000]]),
        target("chrome", "Default", "service-worker-storage", [[`${chrome}/Default/Service Worker/CacheStorage`, 388_000_000]]),
        target("chrome", "Profile 1", "page-cache", [[`${chrome_caches}/Profile 1/Cache`, 640_000_000]]),
        target("chrome", "Profile 1", "gpu-shaders", [[`${chrome}/Profile 1/GPUCache`, 9_400_000]]),
        target("chrome", null, "gpu-shaders", [[`${chrome}/GrShaderCache`, 14_000_000], [`${chrome}/ShaderCache`, 3_100_000]]),
        target("chrome", null, "component-downloads", [[`${chrome}/component_crx_cache`, 96_000_000]]),
      ],
    }),
    browser({
      id: "edge", name: "Microsoft Edge", family: "chromium", bundleId: "com.microsoft.edgemac",
      profiles: [], targets: [], readable: false,
    }),
    browser({
      id: "firefox", name: "Firefox", family: "firefox", bundleId: "org.mozilla.firefox",
      profiles: [{ id: "k3v9x2qa.default-release", name: "default-release" }],
      targets: [
        target("firefox", "k3v9x2qa.default-release", "page-cache", [[`${firefox}/cache2`, 512_000_000]]),
        target("firefox", "k3v9x2qa.default-release", "startup-cache", [[`${firefox}/startupCache`, 7_200_000]]),
      ],
    }),
    browser({
      id: "safari", name: "Safari", family: "safari", bundleId: "com.apple.Safari",
      profiles: [],
      targets: [
        target("safari", null, "page-cache", [
          [`${H}/Library/Caches/com.apple.Safari/WebKitCache`, 268_000_000],
          [`${H}/Library/Containers/com.apple.Safari/Data/Library/Caches/com.apple.Safari`, 41_000_000],
        ]),
      ],
    }),
  ];
  return { browsers, totalBytes: browsers.reduce((sum, b) => sum + b.totalBytes, 0) };
}

export async function sample_browsers_scan(context: SampleContext): Promise<BrowsersScan> {
  const result = browsers_sample();
  const paths = result.browsers.flatMap((b) => b.targets.flatMap((t) => t.paths));
  await simulate_progress(context, "measuring", 1200, result.totalBytes, paths.map((p) => p.path));
  remember_sample_sizes(paths);
  return result;
}

export async function sample_browser_quit(context: SampleContext): Promise<BrowserQuit> {
  await sample_delay(1200, context.signal);
  return { browserId: String(context.args.browserId), isRunning: false };
}
