import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
const heard = new Set<(event: { payload: unknown }) => void>();
vi.mock("../../host/ipc", () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  listen: vi.fn(async (_name: string, callback: (event: { payload: unknown }) => void) => {
    heard.add(callback);
    return () => heard.delete(callback);
  }),
}));

import { FIND_FAILED, FindSheet, FindSheetHost } from "./FindSheet";
import { checkRequests } from "../../stores/people";
import type { Featured } from "../../lib/people";

const target: Featured = { id: 4, cls: "person", tS: 65, thumb: null, onScreenS: 72, spans: [[60, 132]], matched: 1 };

const match = (id: number, round: number, rank: number, verdict: string, tS = id * 10) => ({
  id,
  round,
  rank,
  t_s: tS,
  start_s: tS,
  end_s: tS + 1,
  box: [0, 0, 1, 1],
  thumb: null,
  verdict,
});

let calls: { cmd: string; args: any }[] = [];
/** A back end answering each command from its handler; a thrown text is the command's error. */
function backEnd(handlers: Record<string, (args: any) => unknown>) {
  invoke.mockImplementation(async (cmd: string, args: any) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  });
}
const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const emit = (payload: unknown) => act(() => heard.forEach((listener) => listener({ payload })));
/** A promise the test settles itself. */
function later<T>() {
  let settle: (value: T) => void = () => {};
  let fail: (reason: unknown) => void = () => {};
  const promise = new Promise<T>((resolve, reject) => {
    settle = resolve;
    fail = reject;
  });
  return { promise, settle, fail };
}

beforeEach(() => {
  invoke.mockReset();
  heard.clear();
  calls = [];
});

describe("the find sheet", () => {
  test("a target with no appearances yet is looked for at once; a round that adds fewer than it asked says so and offers no more", async () => {
    const found = later<unknown>();
    let matches: unknown[] = [];
    backEnd({ target_matches: () => matches, find_matches: () => found.promise });
    const changed = vi.fn();
    render(<FindSheet target={target} onChange={changed} onClosed={() => {}} />);
    expect(screen.getByText("Opening…")).toBeTruthy();
    await screen.findByText("Looking…");
    expect(screen.getByRole("dialog", { name: "Find them" })).toBeTruthy();
    expect(screen.getByText("Person · 1:05 · 1m 12s on screen")).toBeTruthy();
    expect(screen.getByText("Untick any that aren't the person.")).toBeTruthy();
    expect(called("find_matches")[0].args).toEqual({ targetId: 4, count: 10 });
    await waitFor(() => expect(heard.size).toBe(1));
    emit({ stage: "match", target_id: 99, added: 40 });
    emit({ stage: "match", target_id: 4, round: 1, added: 3 });
    matches = [match(1, 1, 2, "no"), match(2, 1, 1, "yes")];
    await act(async () => found.settle({ ok: true, code: 0, detail: null }));
    await screen.findByText("That's everyone.");
    expect(screen.queryByRole("button", { name: /more$/ })).toBeNull();
    // Rank order within the round; ticked ones are the "yes" answers.
    expect(screen.getAllByRole("checkbox").map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-checked")])).toEqual([
      ["Person · 0:20", "true"],
      ["Person · 0:10", "false"],
    ]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(heard.size).toBe(0);
  });

  test("a second round asks for 30; a full round keeps the offer of more", async () => {
    const found = later<unknown>();
    let matches = [match(1, 1, 1, "yes")];
    backEnd({ target_matches: () => matches, find_matches: () => found.promise });
    render(<FindSheet target={target} onChange={() => {}} onClosed={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show 30 more" }));
    expect(called("find_matches")[0].args).toEqual({ targetId: 4, count: 30 });
    expect((screen.getByRole("button", { name: "Looking" }) as HTMLButtonElement).disabled).toBe(true);
    // Nothing new arrives while it looks: what was shown stays.
    expect(screen.getAllByRole("checkbox")).toHaveLength(1);
    await waitFor(() => expect(heard.size).toBe(1));
    emit({ stage: "match", added: 30 });
    matches = [match(1, 1, 1, "yes"), ...Array.from({ length: 30 }, (_, i) => match(10 + i, 2, i + 1, "yes"))];
    await act(async () => found.settle({ ok: true, code: 0, detail: null }));
    await screen.findByRole("region", { name: "Round 2" });
    expect(screen.getByRole("button", { name: "Show 30 more" })).toBeTruthy();
    expect(screen.queryByText("That's everyone.")).toBeNull();
  });

  test.each([
    { what: "the error event's message", event: { stage: "error", message: "The people cache is missing." }, outcome: { ok: false, code: 1, detail: "exit 1" }, refusal: null, shown: "The people cache is missing." },
    { what: "the run's detail", event: null, outcome: { ok: false, code: 1, detail: "exit 1" }, refusal: null, shown: "exit 1" },
    { what: "Orvy's sentence", event: null, outcome: { ok: false, code: 1, detail: null }, refusal: null, shown: FIND_FAILED },
    { what: "the refusal", event: null, outcome: null, refusal: "Orvy is already working on something.", shown: "Orvy is already working on something." },
  ])("a find that fails shows $what", async ({ event, outcome, refusal, shown }) => {
    const found = later<unknown>();
    backEnd({ target_matches: () => [match(1, 1, 1, "yes")], find_matches: () => found.promise });
    render(<FindSheet target={target} onChange={() => {}} onClosed={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show 30 more" }));
    await waitFor(() => expect(heard.size).toBe(1));
    if (event) emit(event);
    await act(async () => (refusal ? found.fail(refusal) : found.settle(outcome)));
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect(screen.getByRole("button", { name: "Show 30 more" })).toBeTruthy();
  });

  test("unticking stores the verdict at once; a failed change shows the error and puts the tick back", async () => {
    const stored = later<unknown>();
    backEnd({
      target_matches: () => [match(1, 1, 1, "yes"), match(2, 1, 2, "no")],
      set_match_verdict: ({ matchId }: { matchId: number }) => (matchId === 1 ? stored.promise : null),
    });
    const changed = vi.fn();
    render(<FindSheet target={target} onChange={changed} onClosed={() => {}} />);
    const [first, second] = await screen.findAllByRole("checkbox");
    fireEvent.click(first);
    expect(first.getAttribute("aria-checked")).toBe("false");
    expect(called("set_match_verdict")[0].args).toEqual({ matchId: 1, verdict: "no" });
    await act(async () => stored.fail("database is locked"));
    expect(first.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(changed).not.toHaveBeenCalled();
    fireEvent.click(second);
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(called("set_match_verdict")[1].args).toEqual({ matchId: 2, verdict: "yes" });
    expect(second.getAttribute("aria-checked")).toBe("true");
  });

  test("a check request opens the sheet for a listed target only; Escape and a press outside close it", async () => {
    backEnd({ target_matches: () => [match(1, 1, 1, "yes")] });
    const { rerender } = render(<FindSheetHost targets={[target]} onChange={() => {}} />);
    act(() => checkRequests.send(77));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => checkRequests.send(4));
    await screen.findByRole("dialog", { name: "Find them" });
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    act(() => checkRequests.send(4));
    const dialog = await screen.findByRole("dialog", { name: "Find them" });
    fireEvent.pointerDown(dialog.parentElement!);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    // The sheet goes when its target does.
    act(() => checkRequests.send(4));
    await screen.findByRole("dialog", { name: "Find them" });
    rerender(<FindSheetHost targets={[]} onChange={() => {}} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
