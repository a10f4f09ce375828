import "./styles.css";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { on_paths_removed } from "./frame/removal_store";
import { mark_shell } from "./lib/bridge";
import { query_client } from "./lib/queries";
import { read_settings } from "./lib/settings";
import { mark_stale_after_removal } from "./lib/stale_marking";

mark_shell();
read_settings();
// Once for the page: every published removal marks the cached results that mention its paths.
on_paths_removed((paths) => mark_stale_after_removal(paths, query_client));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={query_client}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);
