import { useQuery } from "@tanstack/react-query";
import { apps_queries } from "./queries";
import { tile_letter, tile_tone } from "./rules";

const SIZES = { medium: 28, large: 36 } as const;

/** An app's own icon, or a tile with its first letter while there is none (outside the app,
 *  before the icon arrives, or when it could not be drawn). */
export function AppIcon({ path, name, size = "medium" }: { path: string; name: string; size?: keyof typeof SIZES }) {
  const icon = useQuery(apps_queries.icon(path));
  const side = SIZES[size];
  if (icon.data) {
    return <img src={icon.data} alt="" width={side} height={side} data-app-icon className="shrink-0 object-contain" style={{ width: side, height: side }} />;
  }
  const tone = tile_tone(name) === "air" ? "bg-accent-500/14 text-accent-600 dark:text-accent-300" : "bg-ink-500/14 text-ink-600 dark:text-ink-300";
  return (
    <span
      aria-hidden
      data-app-tile
      className={`flex shrink-0 items-center justify-center rounded-[7px] font-semibold ${tone}`}
      style={{ width: side, height: side, fontSize: side * 0.46 }}
    >
      {tile_letter(name)}
    </span>
  );
}
