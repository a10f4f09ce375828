import { Tooltip } from "@base-ui/react/tooltip";
import { Suspense, useEffect } from "react";
import { Toaster } from "sonner";
import { RemovalDialogHost } from "../frame/RemovalDialog";
import { SkeletonRows } from "../frame/panels";
import { native_bridge } from "../lib/bridge";
import { current_view, listen_navigate, use_shown_view } from "./navigation";
import { VIEW_SCREENS } from "./registry";
import { Sidebar } from "./Sidebar";

/** The page's root: tooltip timing, the shell (sidebar beside the shown view), the removal
 *  dialog host and the toasts. */
export function App() {
  const view = use_shown_view();
  useEffect(() => listen_navigate(native_bridge()), []);
  const Screen = VIEW_SCREENS[view];
  return (
    <Tooltip.Provider delay={550} closeDelay={0} timeout={400}>
      <div className="flex h-full">
        <Sidebar current={view} />
        <main className="min-w-0 flex-1">
          <Suspense fallback={<SkeletonRows />}>
            {/* A new key per view: a screen keeps no state across a switch. */}
            <Screen key={`${current_view()}:${view}`} />
          </Suspense>
        </main>
      </div>
      <RemovalDialogHost />
      <Toaster position="bottom-center" />
    </Tooltip.Provider>
  );
}
