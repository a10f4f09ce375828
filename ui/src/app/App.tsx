import { lazy, Suspense, useEffect, useState } from "react";
import { SkeletonRows } from "../frame/layout";
import { use_removal_request } from "../frame/removal_store";
import { native_bridge } from "../lib/bridge";
import { current_view, listen_navigate, use_shown_view } from "./navigation";
import { VIEW_SCREENS } from "./registry";
import { SettingsStorageToast } from "./SettingsStorageToast";
import { Sidebar } from "./Sidebar";

// The removal dialog and the toasts are loaded after the first paint: nothing shows them before a
// view has asked for them. The toasts' host also mounts only then, since loading it adds its
// styles to the page, which would otherwise be styled twice before its first paint.
const RemovalDialogHost = lazy(() =>
  import("../frame/RemovalDialog").then((m) => ({ default: m.RemovalDialogHost })),
);

/** False until the page's first frame has been painted. */
function use_painted(): boolean {
  const [painted, set_painted] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Animation frames run just before a paint; a task queued from one runs after it.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => set_painted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

/** The toasts' host, mounted as soon as its code has loaded. Not a lazy component under a
 *  Suspense boundary: on the Overview such a boundary stayed on its empty fallback until another
 *  view was opened, and a toast sent at start (the settings' storage) went unseen. */
function ToastHost() {
  const [Host, set_host] = useState<typeof import("sonner").Toaster | null>(null);
  useEffect(() => {
    let live = true;
    void import("sonner").then((module) => {
      if (live) set_host(() => module.Toaster);
    });
    return () => {
      live = false;
    };
  }, []);
  return Host ? <Host position="bottom-center" /> : null;
}

/** The removal dialog's host, loaded with the first request (or once the page is idle). */
function RemovalDialogSlot() {
  const request = use_removal_request();
  useEffect(() => {
    // Loaded ahead of the first request, so the dialog opens without a wait.
    const loading = setTimeout(() => void import("../frame/RemovalDialog"), 1_000);
    return () => clearTimeout(loading);
  }, []);
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <RemovalDialogHost />
    </Suspense>
  );
}

/** The page's root: the shell (sidebar beside the shown view), the removal dialog host and the
 *  toasts. Each view brings its own tooltip timing (see the registry), so the first view loads
 *  no tooltip code. */
export function App() {
  const view = use_shown_view();
  useEffect(() => listen_navigate(native_bridge()), []);
  const Screen = VIEW_SCREENS[view];
  const painted = use_painted();
  return (
    <>
      <div className="flex h-full">
        <Sidebar current={view} />
        <main className="min-w-0 flex-1">
          <Suspense fallback={<SkeletonRows />}>
            {/* A new key per view: a screen keeps no state across a switch. */}
            <Screen key={`${current_view()}:${view}`} />
          </Suspense>
        </main>
      </div>
      <RemovalDialogSlot />
      {painted && (
        <>
          <ToastHost />
          <SettingsStorageToast />
        </>
      )}
    </>
  );
}
