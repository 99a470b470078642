// The set-up sentence nudges towards its underlined words once in the life
// of the page, on the first project opened.

let nudged = false;

/** True the first time it is asked; false ever after. */
export function takeSetupNudge(): boolean {
  if (nudged) return false;
  nudged = true;
  return true;
}
