import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { LOAD_FAILED_TEXT, onOpen } from "./LoadOnOpen";

// A module fetched on demand, as the build makes it: a real dynamic import.
const loadMark = () => import("./Mark").then((m) => m.Mark);

describe("a place loaded when first opened", () => {
  it("stands in quietly, shows the place, and a later opening shows it at once", async () => {
    const Place = onOpen(loadMark);
    const first = render(<Place size={20} />);
    const standIn = first.container.querySelector(".loading-stand-in.is-place");
    expect(standIn).not.toBeNull();
    expect(standIn!.textContent).toBe("");
    await expect.poll(() => first.container.querySelector("svg.mark")).not.toBeNull();
    expect(first.container.querySelector(".loading-stand-in")).toBeNull();
    first.unmount();
    const again = render(<Place size={20} />);
    expect(again.container.querySelector(".loading-stand-in")).toBeNull();
    expect(again.container.querySelector("svg.mark")).not.toBeNull();
  });

  it.each([
    { standIn: "place" as const, closes: false },
    { standIn: "overlay" as const, closes: true },
  ])("a failed fetch ($standIn) says so, and Try again fetches anew", async ({ standIn, closes }) => {
    let tries = 0;
    let closed = 0;
    const Place = onOpen<{ size: number; onClose: () => void }>(
      () => (++tries === 1 ? Promise.reject(new TypeError("Failed to fetch dynamically imported module")) : loadMark()),
      standIn,
      closes ? (p) => p.onClose : undefined,
    );
    const shown = render(<Place size={20} onClose={() => closed++} />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(LOAD_FAILED_TEXT);
    if (closes) {
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      expect(closed).toBe(1);
    } else expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await expect.poll(() => shown.container.querySelector("svg.mark")).not.toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(tries).toBe(2);
  });
});
