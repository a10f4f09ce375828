import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const JunkGroupSchema = z.lazy(() => z.enum(["developer", "system", "media", "downloads-like"]));
export type JunkGroup = z.infer<typeof JunkGroupSchema>;

export const RiskSchema = z.lazy(() => z.enum(["safe", "review"]));

export const JunkItemSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    path: z.string().nullable(),
    name: z.string(),
    detail: z.string().nullable(),
    bytes: z.number(),
    modifiedAt: z.string().nullable(),
  }),
);
export type JunkItem = z.infer<typeof JunkItemSchema>;

export const RuleActionSchema = z.lazy(() => z.object({ command: z.string(), label: z.string() }));

export const JunkRuleResultSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    title: z.string(),
    description: z.string(),
    group: JunkGroupSchema,
    risk: RiskSchema,
    removal: RemovalMethodSchema,
    kind: z.enum(["paths", "command", "trash"]),
    items: z.array(JunkItemSchema),
    totalBytes: z.number(),
    action: RuleActionSchema.nullable(),
    note: z.string().nullable(),
  }),
);
export type JunkRuleResult = z.infer<typeof JunkRuleResultSchema>;

export const JunkScanResultSchema = z.lazy(() =>
  z.object({
    rules: z.array(JunkRuleResultSchema),
    totalBytes: z.number(),
    unreadable: z.number(),
  }),
);
export type JunkScanResult = z.infer<typeof JunkScanResultSchema>;

export const JunkActionResultSchema = z.lazy(() =>
  z.object({
    ruleId: z.string(),
    success: z.boolean(),
    output: z.string(),
    rule: JunkRuleResultSchema.nullable(),
    /** False when the rule could not be measured again: then a null `rule` says nothing. */
    measured: z.boolean(),
  }),
);
export type JunkActionResult = z.infer<typeof JunkActionResultSchema>;
