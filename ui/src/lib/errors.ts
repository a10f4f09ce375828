import { z } from "zod";

export const COMMAND_ERROR_KINDS = [
  "permission-denied",
  "not-found",
  "protected-path",
  "needs-admin",
  "cancelled",
  "tool-missing",
  "io",
  "invalid",
] as const;

export const CommandErrorKindSchema = z.enum(COMMAND_ERROR_KINDS);
export type CommandErrorKind = z.infer<typeof CommandErrorKindSchema>;

/** The error record the native side sends for a failed command. */
export const WireErrorSchema = z.object({
  kind: CommandErrorKindSchema,
  message: z.string(),
});

/** Every failed command reaches the views as one of these. */
export class CommandError extends Error {
  readonly kind: CommandErrorKind;

  constructor(kind: CommandErrorKind, message: string) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
  }
}

export function cancelled_error(): CommandError {
  return new CommandError("cancelled", "Cancelled");
}

export function is_cancelled_error(value: unknown): boolean {
  return value instanceof CommandError && value.kind === "cancelled";
}

/** Any rejection as a CommandError: wire records keep their kind and message; anything else
 *  becomes "io" with the error's message or the value written as text. */
export function to_command_error(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  const wire = WireErrorSchema.safeParse(value);
  if (wire.success) return new CommandError(wire.data.kind, wire.data.message);
  if (value instanceof Error) return new CommandError("io", value.message);
  return new CommandError("io", value_text(value));
}

function value_text(value: unknown): string {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object") {
    try {
      return JSON.stringify(value);
    } catch {
      // A cyclic object falls through to the generic text.
    }
  }
  return String(value);
}

/** The text to show for any failure (schema failures included). */
export function error_message(value: unknown): string {
  if (value instanceof Error) return value.message;
  return to_command_error(value).message;
}
