// The button and the spinner: what the first view needs of the shared controls.
import { LoaderCircle } from "lucide-react";
import type { ButtonHTMLAttributes, Ref } from "react";

export type ButtonStyle = "primary" | "secondary" | "ghost" | "accent" | "danger";
export type ButtonSize = "sm" | "md" | "lg" | "icon";

const BUTTON_STYLES: Record<ButtonStyle, string> = {
  primary: "bg-orange-500 text-on-orange hover:brightness-105 shadow-sm",
  secondary: "bg-raised text-text border border-line hover:bg-row-hover",
  ghost: "bg-transparent text-secondary hover:bg-row-hover hover:text-text",
  accent: "bg-accent-500 text-white hover:bg-accent-600 shadow-sm",
  danger: "bg-danger text-white hover:brightness-105 shadow-sm",
};
const BUTTON_SIZES: Record<ButtonSize, string> = {
  sm: "h-6 px-2 text-[12px] gap-1",
  md: "h-7 px-2.5 gap-1.5",
  lg: "h-8 px-3.5 gap-2 text-[13px]",
  icon: "h-7 w-7 justify-center",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  look?: ButtonStyle;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ look = "secondary", size = "md", className = "", type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={`inline-flex shrink-0 items-center rounded-control font-medium whitespace-nowrap transition-[transform,background-color,filter] duration-100 outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 active:scale-[0.97] disabled:pointer-events-none disabled:opacity-45 ${BUTTON_STYLES[look]} ${BUTTON_SIZES[size]} ${className}`}
      {...rest}
    />
  );
}

/** One turn every 0.65 s; still with reduced motion. */
export function Spinner({ className = "h-4 w-4" }: { className?: string }) {
  return <LoaderCircle aria-hidden className={`motion-spin animate-spin-fast text-accent-500 ${className}`} />;
}
