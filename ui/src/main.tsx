import "./styles.css";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./frame/App";
import { mark_shell } from "./lib/bridge";
import { query_client } from "./lib/queries";
import { read_settings } from "./lib/settings";

mark_shell();
read_settings();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={query_client}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);
