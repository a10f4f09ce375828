// Answers the native window puts into the first document beside its policy (a JSON data block,
// "first-answers": command name -> what that command answered just before the page loaded), so
// the first view can paint them without waiting for a call. Each is handed out once: a query
// created again later asks the native side as usual.
import type { z } from "zod";

const ELEMENT_ID = "first-answers";

let answers: Map<string, unknown> | undefined;

function read(root: Document | undefined): Map<string, unknown> {
  const text = root?.getElementById(ELEMENT_ID)?.textContent;
  if (!text) return new Map();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return new Map();
    return new Map(Object.entries(parsed));
  } catch {
    return new Map();
  }
}

/** The first document's answer to `name`, checked against `schema`; undefined when there is
 *  none, it does not match, or it was taken before. */
export function take_first_answer<S extends z.ZodType>(
  name: string,
  schema: S,
  root: Document | undefined = typeof document === "undefined" ? undefined : document,
): z.output<S> | undefined {
  answers ??= read(root);
  if (!answers.has(name)) return undefined;
  const answer = answers.get(name);
  answers.delete(name);
  const parsed = schema.safeParse(answer);
  return parsed.success ? parsed.data : undefined;
}

/** Forgets what was read, so the next take reads the document again (tests only). */
export function reset_first_answers(): void {
  answers = undefined;
}
