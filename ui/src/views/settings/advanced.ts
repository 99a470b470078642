// The advanced record as the settings show it: the stored one over its
// defaults, what counts as changed, and the free time fields.

export const ADVANCED_DEFAULTS = {
  format: "source",
  quality: "high",
  size: "source",
  captions: false,
  sound: "keep",
  leadIn: null as number | null,
  leadOut: null as number | null,
  fadeLength: null as number | null,
  picky: "balanced",
  vary: true,
  featuring: "only",
};

export type Advanced = typeof ADVANCED_DEFAULTS;

/** The stored record laid over the defaults, a stray `enabled` dropped. */
export function advancedOf(stored: unknown): Advanced {
  const record = stored && typeof stored === "object" ? { ...(stored as Record<string, unknown>) } : {};
  delete record.enabled;
  const out: Record<string, unknown> = { ...ADVANCED_DEFAULTS };
  for (const [key, value] of Object.entries(record)) if (value !== undefined) out[key] = value;
  return out as Advanced;
}

export const changedFields = (advanced: Advanced, fields: (keyof Advanced)[]) =>
  fields.filter((f) => advanced[f] !== ADVANCED_DEFAULTS[f]);

/** A typed length of 0 to 5 seconds ("1.5", "0.7s"); anything else is null. */
export function typedSeconds(text: string): number | null {
  const match = /^\s*(\d+(?:\.\d*)?|\.\d+)\s*s?\s*$/i.exec(text);
  if (!match) return null;
  const value = Number(match[1]);
  return Number.isFinite(value) && value >= 0 && value <= 5 ? value : null;
}
