// One icon per family of managers.
import { Apple, Beer, Box, Coffee, Cog, Gem, Hexagon, Layers, Package, Terminal } from "lucide-react";
import type { ReactNode } from "react";
import type { ManagerId } from "./schemas";

type Family = "homebrew" | "node" | "python" | "rust" | "ruby" | "go" | "java" | "apple" | "php" | "dotnet" | "other";

const FAMILY_ICONS: Record<Family, () => ReactNode> = {
  homebrew: () => <Beer />,
  node: () => <Hexagon />,
  python: () => <Terminal />,
  rust: () => <Cog />,
  ruby: () => <Gem />,
  go: () => <Box />,
  java: () => <Coffee />,
  apple: () => <Apple />,
  php: () => <Layers />,
  dotnet: () => <Layers />,
  other: () => <Package />,
};

const MANAGER_FAMILY: Record<ManagerId, Family> = {
  homebrew: "homebrew",
  npm: "node",
  pnpm: "node",
  yarn: "node",
  bun: "node",
  nvm: "node",
  fnm: "node",
  volta: "node",
  n: "node",
  "vite-plus": "node",
  deno: "node",
  pipx: "python",
  uv: "python",
  pip: "python",
  pyenv: "python",
  conda: "python",
  poetry: "python",
  rustup: "rust",
  cargo: "rust",
  gem: "ruby",
  rbenv: "ruby",
  cocoapods: "ruby",
  asdf: "other",
  mise: "other",
  go: "go",
  java: "java",
  maven: "java",
  gradle: "java",
  simulators: "apple",
  composer: "php",
  dotnet: "dotnet",
};

export function manager_icon(id: ManagerId): ReactNode {
  return FAMILY_ICONS[MANAGER_FAMILY[id]]();
}
