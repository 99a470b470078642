// The run a Keep face edits: its `results` view, the edits that change it
// (each shown at once, sent through its command, undoable), and the undo
// stack of the project's run. After every edit, failed or not, the view is
// read again so the screen matches the library.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../../api/commands";
import { errorText } from "../../../lib/texts";
import type { Results } from "../../../api/answers";
import {
  planEdit,
  pushUndo,
  scenesOf,
  undoShows,
  type CutClip,
  type CutStep,
  type EditAction,
  type Scene,
  type StillRecord,
  type UndoEntry,
} from "./scenes";

export type RunView = Results & { cutClips?: CutClip[]; stills?: StillRecord[] };

/** Sends one step of an edit; answers the id a step that makes a moment gives. */
export async function sendStep(step: CutStep): Promise<number | null> {
  let answer: unknown;
  switch (step.command) {
    case "remove_from_cut":
      answer = await api.removeFromCut(step.id);
      break;
    case "restore_to_cut":
      answer = await api.restoreToCut(step.id);
      break;
    case "unmark_in_cut":
      answer = await api.unmarkInCut(step.id);
      break;
    case "replace_in_cut":
      answer = await api.replaceInCut(step.id);
      break;
    case "trim_in_cut":
      answer = await api.trimInCut(step.id, step.startS, step.endS);
      break;
    case "add_to_cut":
      answer = await api.addToCut(step.runId, step.startS, step.endS);
      break;
  }
  return typeof answer === "number" ? answer : null;
}

/** The scenes as an edit leaves them, shown before its command answers. */
export function showEdit(scenes: Scene[], action: EditAction): Scene[] {
  switch (action.kind) {
    case "remove":
      return action.scene.mine
        ? scenes.filter((s) => s.id !== action.scene.id)
        : scenes.map((s) => (s.id === action.scene.id ? { ...s, kept: false } : s));
    case "bring back":
      return scenes.map((s) => (s.id === action.scene.id ? { ...s, kept: true } : s));
    case "trim":
      return scenes.map((s) => (s.id === action.scene.id ? { ...s, startS: action.startS, endS: action.endS, trimmed: true } : s));
    case "replace":
      return scenes.map((s) => (s.id === action.scene.id ? { ...s, kept: false } : s));
    case "only mine":
      return scenes.map((s) => (s.kept && !s.mine ? { ...s, kept: false } : s));
    case "add":
      return [
        ...scenes,
        { key: "new", id: -1, startS: action.startS, endS: action.endS, kept: true, mine: true, trimmed: false, title: "Your new moment" },
      ];
  }
}

// The current scene of each project, for the life of the page.
const currentScenes = new Map<string, string>();

// The undo stack of each project's run, for the life of the page: going to
// Stills or Made and back keeps it; a new run of the project starts afresh.
const undoStacks = new Map<string, { runId: number; stack: UndoEntry[] }>();
const NO_UNDO: UndoEntry[] = [];

function stackOf(fileHash: string, runId: number | null | undefined): UndoEntry[] {
  const held = undoStacks.get(fileHash);
  return held && held.runId === runId ? held.stack : NO_UNDO;
}

/** Forgets every project's undo stack and current scene; for tests. */
export function forgetRunViews(): void {
  undoStacks.clear();
  currentScenes.clear();
}

export function useRunView(args: {
  fileHash: string;
  runId: number | null;
  transcripts: ReadonlyMap<number, string | null>;
  /** Changes whenever this file's run starts or ends. */
  runSignal: unknown;
  /** Edits are refused while true. */
  refused: boolean;
}) {
  const { fileHash, runId, transcripts, runSignal, refused } = args;
  const [view, setView] = useState<RunView | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<Scene[] | null>(null);
  const [, setUndoVersion] = useState(0);
  const [undoing, setUndoing] = useState(false);
  const [current, setCurrentKey] = useState<string | null>(() => currentScenes.get(fileHash) ?? null);
  const asked = useRef(0);

  const reload = useCallback(async () => {
    const ask = ++asked.current;
    try {
      const answer = (await api.results(fileHash, runId)) as RunView;
      if (ask !== asked.current) return;
      setView(answer);
    } catch (failure) {
      if (ask === asked.current) setError(errorText(failure));
    } finally {
      if (ask === asked.current) {
        setShown(null);
        setLoaded(true);
      }
    }
  }, [fileHash, runId]);

  useEffect(() => {
    void reload();
  }, [reload, runSignal]);

  // The undo stack belongs to one project's run.
  const viewRun = view?.runId;
  const undoStack = stackOf(fileHash, viewRun);
  const setUndoStack = useCallback(
    (runId: number, change: (stack: UndoEntry[]) => UndoEntry[]) => {
      undoStacks.set(fileHash, { runId, stack: change(stackOf(fileHash, runId)) });
      setUndoVersion((n) => n + 1);
    },
    [fileHash],
  );

  const stored = useMemo(() => scenesOf(view?.cutClips, transcripts), [view, transcripts]);
  const scenes = shown ?? stored;

  const setCurrent = useCallback(
    (key: string | null) => {
      if (key === null) currentScenes.delete(fileHash);
      else currentScenes.set(fileHash, key);
      setCurrentKey(key);
    },
    [fileHash],
  );

  const edit = useCallback(
    async (action: EditAction) => {
      const run = view?.runId;
      if (refused || run === undefined || run === null) return;
      setError(null);
      const plan = planEdit(action, run);
      if (plan.steps.length === 0) return;
      setShown(showEdit(scenes, action));
      try {
        let created: number | null = null;
        for (const step of plan.steps) {
          const id = await sendStep(step);
          if (id !== null) created = id;
        }
        const undo = plan.undo(created);
        setUndoStack(run, (stack) =>
          pushUndo(stack, {
            label: plan.label,
            run: async () => {
              let made: number | null = null;
              for (const step of undo) {
                const id = await sendStep(step);
                if (id !== null) made = id;
              }
              return undoShows(undo, made);
            },
          }),
        );
        if (created !== null) setCurrent(String(created));
      } catch (failure) {
        setError(errorText(failure));
      }
      await reload();
    },
    [view, refused, scenes, reload, setCurrent, setUndoStack],
  );

  const undo = useCallback(async () => {
    if (undoing || refused || undoStack.length === 0 || typeof viewRun !== "number") return;
    const entry = undoStack[undoStack.length - 1];
    setUndoStack(viewRun, (stack) => stack.slice(0, -1));
    setUndoing(true);
    setError(null);
    try {
      const shows = await entry.run();
      if (shows) setCurrent(shows);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setUndoing(false);
    }
    await reload();
  }, [undoing, refused, undoStack, viewRun, reload, setUndoStack, setCurrent]);

  /** Runs a stills command; a failure shows its text; the view is read again either way. */
  const stillEdit = useCallback(
    async (send: () => Promise<unknown>) => {
      if (refused) return false;
      setError(null);
      let ok = true;
      try {
        await send();
      } catch (failure) {
        setError(errorText(failure));
        ok = false;
      }
      await reload();
      // The project's count of stills (its card, Keep's tab) is the library's.
      window.dispatchEvent(new CustomEvent("orvy:stills-changed", { detail: { fileHash } }));
      return ok;
    },
    [refused, reload, fileHash],
  );

  return {
    view,
    loaded,
    error,
    setError,
    scenes,
    reload,
    edit,
    stillEdit,
    undoLabel: undoStack.length > 0 ? undoStack[undoStack.length - 1].label : null,
    undo,
    undoing,
    current,
    setCurrent,
  };
}
