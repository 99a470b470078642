import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn() }));

import { compareVersions, decideNews, NEWS } from "./notes";
import { WhatsNew } from "./WhatsNew";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("what's new", () => {
  it.each([
    ["0.3", "0.3.0", -1],
    ["0.3.8", "0.3.10", -1],
    ["0.3.8", "0.3.8", 0],
    ["1.0", "0.9.9", 1],
  ])("%s against %s is %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });

  it.each([
    ["no settings", null, null],
    ["seen this version", { seenVersion: "0.3.8", onboarded: true }, null],
    ["not onboarded", { seenVersion: "0.3.2", onboarded: false }, null],
    ["seen newer than every entry but older than current", { seenVersion: "0.3.7.5", onboarded: true }, "mark"],
  ])("%s: %s", (_name, settings, decision) => {
    const current = _name.startsWith("seen newer") ? "0.3.7.9" : "0.3.8";
    expect(decideNews(current, settings)).toBe(decision);
  });

  it("merges every entry after the seen version under the current one", () => {
    const decision = decideNews("0.3.8", { seenVersion: "0.3.2", onboarded: true });
    expect(decision).not.toBeNull();
    const shown = (decision as { show: typeof NEWS[string] }).show;
    expect(shown.version).toBe("0.3.8");
    expect(shown.title).toBe("Clearer when something goes wrong");
    expect(shown.items.map((i) => i.heading)).toEqual([...NEWS["0.3.7"].items, ...NEWS["0.3.8"].items].map((i) => i.heading));
  });

  it("pages through the changes and closes on Got it", () => {
    const close = vi.fn();
    vi.useFakeTimers();
    render(<WhatsNew entry={NEWS["0.3.8"]} onClose={close} />);
    expect(screen.getByText("What's new in 0.3.8")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show me" }));
    expect(screen.getByText("What's new in 0.3.8 · 1 of 6")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Change 6: A calendar for Post" }));
    expect(screen.getByText("Everything else works as it did.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    vi.advanceTimersByTime(200);
    expect(close).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});
