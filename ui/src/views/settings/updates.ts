// Where the Updates row stands: before a check, while one runs, and what the
// updater's check answered.

import { errorText } from "../../lib/texts";

export type UpdateCheck =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "current" }
  | { kind: "unavailable" }
  | { kind: "failed"; message: string };

/**
 * Runs the updater's check (no time limit: the user asked and waits for it).
 * A failure that says the updater is not there means a build that does not
 * update itself; any other failure is one of reaching the update server. A
 * build that cannot install updates says so whatever the check answers.
 */
export async function checkedUpdate(check: () => Promise<unknown>): Promise<UpdateCheck> {
  try {
    const found = await check();
    return found === null || found === undefined ? { kind: "current" } : { kind: "unavailable" };
  } catch (failure) {
    const message = errorText(failure);
    return message.includes("plugin") || message.includes("not found") ? { kind: "unavailable" } : { kind: "failed", message };
  }
}

/** The row's note for a state; alarm for a failed check. */
export function updateNote(state: UpdateCheck): { text: string; alarm: boolean } | null {
  switch (state.kind) {
    case "current":
      return { text: "Up to date", alarm: false };
    case "unavailable":
      return { text: "A development build", alarm: false };
    case "failed":
      return { text: `Could not reach the update server. ${state.message}`, alarm: true };
    default:
      return null;
  }
}
