// Which system the page is built for: VANTOREL_PLATFORM ("linux" or "macos"; the native build
// sets it), else the system that builds it. The page's platform words come from that system's
// table, reached through the module name "@platform-words", and its interface fonts from
// "@platform-fonts".
import { fileURLToPath } from "node:url";

export type Platform = "linux" | "macos";

export function build_platform(): Platform {
  const named = process.env.VANTOREL_PLATFORM;
  if (named === "linux" || named === "macos") return named;
  if (named) throw new Error(`VANTOREL_PLATFORM must be linux or macos, not ${named}`);
  return process.platform === "darwin" ? "macos" : "linux";
}

export function platform_alias(): Record<string, string> {
  const platform = build_platform();
  const table = new URL(`./src/lib/platform_words.${platform}.ts`, import.meta.url);
  const fonts = new URL(`./src/platform_fonts.${platform}.css`, import.meta.url);
  return { "@platform-words": fileURLToPath(table), "@platform-fonts": fileURLToPath(fonts) };
}
