// Display functions shared by every view. Sizes use decimal units (1 KB = 1,000 bytes).

// The last language read and its locale: the answer is worked out again only when the
// language changes.
let last_language: string | undefined;
let last_locale = "en-GB";

export function display_locale(): string {
  const language = typeof navigator === "undefined" ? undefined : navigator.language;
  if (language === last_language) return last_locale;
  last_language = language;
  last_locale = locale_of(language);
  return last_locale;
}

function locale_of(language: string | undefined): string {
  // A web view started under the C or POSIX locale reports "C", which Intl refuses.
  if (!language || /^(c|posix)([._@].*)?$/i.test(language)) return "en-GB";
  try {
    return Intl.getCanonicalLocales(language)[0] ?? "en-GB";
  } catch {
    return "en-GB";
  }
}

const UNITS = ["KB", "MB", "GB", "TB", "PB"] as const;

interface ByteUnit {
  unit: string;
  divisor: number;
  digits: number;
}

/** The unit and fraction digits `format_bytes` uses for n. */
function byte_unit(n: number): ByteUnit {
  if (!Number.isFinite(n) || n <= 0) return { unit: "KB", divisor: 1000, digits: 0 };
  if (n < 1000) return { unit: "bytes", divisor: 1, digits: 0 };
  let value = n / 1000;
  let divisor = 1000;
  let index = 0;
  while (value >= 1000 && index < UNITS.length - 1) {
    value /= 1000;
    divisor *= 1000;
    index++;
  }
  const unit = UNITS[index];
  let digits: number;
  if (unit === "KB") digits = 0;
  else if (value < 10) digits = unit === "MB" ? 1 : 2;
  else if (value < 100) digits = 1;
  else digits = 0;
  return { unit, divisor, digits };
}

// Formatters are costly to build and a map draws hundreds of sizes at once: one per locale and
// digit range, made on first use.
const formatters = new Map<string, Intl.NumberFormat>();

function number_formatter(min_digits: number, max_digits: number): Intl.NumberFormat {
  const locale = display_locale();
  const key = `${locale}|${min_digits}|${max_digits}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, {
      minimumFractionDigits: min_digits,
      maximumFractionDigits: max_digits,
    });
    formatters.set(key, formatter);
  }
  return formatter;
}

function number_text(value: number, min_digits: number, max_digits: number): string {
  return number_formatter(min_digits, max_digits).format(value);
}

export function format_bytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "Zero KB";
  const { unit, divisor, digits } = byte_unit(n);
  if (unit === "bytes") return `${number_text(Math.round(n), 0, 0)} bytes`;
  return `${number_text(n / divisor, 0, digits)} ${unit}`;
}

/** `value` written in the unit `format_bytes` picks for `reference`, with exactly that unit's
 *  fraction digits, so that a figure counting up to the reference keeps its width. */
export function format_bytes_in_unit(value: number, reference: number): string {
  const clamped = Number.isFinite(value) ? Math.max(0, value) : 0;
  const { unit, divisor, digits } = byte_unit(reference);
  if (unit === "bytes") return number_text(Math.round(clamped), 0, 0);
  return number_text(clamped / divisor, digits, digits);
}

export function split_bytes(n: number): { value: string; unit: string } {
  const text = format_bytes(n);
  const blank = text.indexOf(" ");
  return { value: text.slice(0, blank), unit: text.slice(blank + 1) };
}

export function format_number(n: number): string {
  // Whole numbers as before; fractions keep up to three digits, Intl's default.
  return number_formatter(0, 3).format(n);
}

export function count_noun(n: number, singular: string, plural?: string): string {
  return `${format_number(n)} ${n === 1 ? singular : (plural ?? `${singular}s`)}`;
}

type Time = string | number | Date | null | undefined;

function to_date(time: Time): Date | null {
  if (time === null || time === undefined || time === "") return null;
  const date = time instanceof Date ? time : new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function format_date(time: Time): string {
  const date = to_date(time);
  if (!date) return "Unknown";
  return new Intl.DateTimeFormat("en-GB", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
  }).format(date);
}

export function format_age(time: Time, now: Time = Date.now()): string {
  const date = to_date(time);
  const reference = to_date(now) ?? new Date();
  if (!date) return "Never";
  return format_days_ago(Math.floor((reference.getTime() - date.getTime()) / 86_400_000));
}

export function format_days_ago(days: number): string {
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 31) return `${days} days ago`;
  const months = Math.floor(days / 30.44);
  if (months < 12) return months === 1 ? "1 month ago" : `${months} months ago`;
  const years = Math.floor(days / 365.25);
  return years === 1 ? "1 year ago" : `${years} years ago`;
}

export function base_name(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  // The root folder is named "/", as the system writes it.
  if (trimmed === "" && path !== "") return "/";
  const last = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  return last === "" ? trimmed : last;
}

export function tilde_path(path: string, home: string | null | undefined): string {
  if (!home) return path;
  if (path === home) return "~";
  if (path.startsWith(`${home}/`)) return `~${path.slice(home.length)}`;
  return path;
}
