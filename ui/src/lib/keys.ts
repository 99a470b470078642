// One registry for every keyboard shortcut of the page, so two views never
// answer the same press without anybody noticing.

import { createContext, useContext, useLayoutEffect, useRef } from "react";

export type Shift = "either" | boolean;

export type Binding = {
  /** The key name in lower case: "arrowup", "escape", " ", "z" … */
  key: string;
  /** Whether Shift must be pressed, must not be, or either (the default). */
  shift?: Shift;
  /** A short text of what it does, for clash reports. */
  does: string;
  run: (event: KeyboardEvent) => void;
  /** Also runs while the focus is in a text field. */
  whileTyping?: boolean;
  /** Marks a binding that yields to others; called when another one claims its key. */
  giveWay?: () => void;
};

/**
 * A sheet takes the keys from everything under it. `true` is a sheet of its
 * own; a name joins every registration of that name into one sheet, so a
 * player inside a dialog keeps its keys while the dialog holds the others.
 */
export type Sheet = boolean | string;

type Registration = {
  owner: string;
  read: () => readonly Binding[];
  sheet: Sheet;
};

export type Claim = { owner: string; key: string; shift: Shift; does: string; sheet: Sheet };

const shiftOf = (binding: Binding): Shift => binding.shift ?? "either";

function clash(a: Binding, b: Binding): boolean {
  if (a.key !== b.key) return false;
  const sa = shiftOf(a);
  const sb = shiftOf(b);
  return sa === "either" || sb === "either" || sa === sb;
}

/** How a key is named in a report: Space, Escape, Z, Shift+Z. */
export function keyName(key: string, shift: boolean): string {
  let name: string;
  if (key === " ") name = "Space";
  else if (Array.from(key).length === 1) name = key.toUpperCase();
  else name = key.charAt(0).toUpperCase() + key.slice(1);
  return shift ? `Shift+${name}` : name;
}

export function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (target.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}

export class KeyRegistry {
  private registrations: Registration[] = [];
  private report: (text: string) => void;

  constructor(report: (text: string) => void = (text) => console.error(text)) {
    this.report = report;
  }

  /** Adds an owner's bindings (read again at every press); answers the function that removes them. */
  register(owner: string, read: () => readonly Binding[], sheet: Sheet = false): () => void {
    const fresh = read();
    const existing = this.registrations.flatMap((r) => r.read().map((binding) => ({ owner: r.owner, binding })));
    fresh.forEach((binding, index) => {
      for (const other of existing) {
        if (!clash(other.binding, binding)) continue;
        if (other.binding.giveWay) other.binding.giveWay();
        else if (binding.giveWay) binding.giveWay();
        else if (!sheet) this.tellClash(other.owner, other.binding, owner, binding);
      }
      for (const earlier of fresh.slice(0, index)) {
        if (clash(earlier, binding)) this.tellClash(owner, earlier, owner, binding);
      }
    });
    const registration: Registration = { owner, read, sheet };
    this.registrations.push(registration);
    return () => {
      this.registrations = this.registrations.filter((r) => r !== registration);
    };
  }

  /** Runs the bindings a key press matches. */
  dispatch(event: KeyboardEvent): void {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const sheets = this.registrations.filter((r) => r.sheet);
    const top = sheets[sheets.length - 1];
    const active = !top
      ? this.registrations
      : typeof top.sheet === "string"
        ? this.registrations.filter((r) => r.sheet === top.sheet)
        : [top];
    const key = event.key.toLowerCase();
    const typing = isTyping(event.target ?? (typeof document !== "undefined" ? document.activeElement : null));
    const matching = active
      .flatMap((r) => r.read())
      .filter((b) => {
        const shift = shiftOf(b);
        return b.key === key && (shift === "either" || shift === event.shiftKey) && (!typing || b.whileTyping);
      });
    const leading = matching.filter((b) => !b.giveWay);
    for (const binding of leading.length > 0 ? leading : matching) binding.run(event);
  }

  /** Whether a sheet holds the keys now. */
  sheetOpen(): boolean {
    return this.registrations.some((r) => r.sheet);
  }

  /** Everything claimed now, newest registration last. */
  claims(): Claim[] {
    return this.registrations.flatMap((r) =>
      r.read().map((b) => ({ owner: r.owner, key: b.key, shift: shiftOf(b), does: b.does, sheet: r.sheet })),
    );
  }

  private tellClash(ownerA: string, a: Binding, ownerB: string, b: Binding): void {
    const shifted = shiftOf(a) === true || shiftOf(b) === true;
    this.report(
      `[keys] ${keyName(b.key, shifted)} is bound twice: ${ownerA} (${a.does}) and ${ownerB} (${b.does}). Both fire on one press.`,
    );
  }
}

/** The page's registry, heard by one key-down listener on the window. */
export const keyRegistry = new KeyRegistry();

let listening = false;
function listenOnce(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener("keydown", (event) => keyRegistry.dispatch(event));
}

/** The sheet a component's keys belong to, handed down by the sheet that holds it. */
export const ShortcutSheet = createContext<Sheet>(false);

/** The sheet of the nearest enclosing sheet, for a component used inside one (false outside). */
export const useShortcutSheet = (): Sheet => useContext(ShortcutSheet);

/**
 * Registers bindings while the component is mounted; a new set of keys or sheet flag registers again.
 * Registered and removed in the same commit as the component's elements: a sheet that has just left
 * the page (say, after its closing animation) no longer holds the keys of the one beneath it.
 */
export function useShortcuts(owner: string, bindings: readonly Binding[], sheet: Sheet = false): void {
  const latest = useRef(bindings);
  latest.current = bindings;
  const signature = bindings.map((b) => `${b.key}\u0000${String(shiftOf(b))}`).join("\u0001");
  useLayoutEffect(() => {
    listenOnce();
    return keyRegistry.register(owner, () => latest.current, sheet);
  }, [owner, signature, sheet]);
}

/** "⌘Z" on a Mac, else "Ctrl+Z". */
export function undoLabel(): string {
  if (typeof navigator === "undefined") return "Ctrl+Z";
  return /Mac/.test(navigator.platform) || /Mac/.test(navigator.userAgent) ? "⌘Z" : "Ctrl+Z";
}

/** True while a modal dialog is on the page. */
export function modalOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector('[aria-modal="true"]') !== null;
}

/** True while a dialog or a sheet (the make sheet, the full editor, a look panel) holds the keys: the undo chord is theirs then. */
export function keysHeld(): boolean {
  return modalOpen() || keyRegistry.sheetOpen();
}
