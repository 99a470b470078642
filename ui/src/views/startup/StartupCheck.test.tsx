import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HealthReport } from "../../api/answers";
import { checkFinished, StartupCheck } from "./StartupCheck";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start-up check", () => {
  it.each([
    ["no report yet", null, false, false, false],
    ["no report, grace over", null, false, true, true],
    ["ffmpeg found", { ffmpeg: true }, false, false, true],
    ["ffmpeg missing", { ffmpeg: false }, false, true, false],
    ["ffmpeg missing, user went on", { ffmpeg: false }, true, false, true],
  ])("%s: finished %s", (_name, health, continued, grace, finished) => {
    expect(checkFinished(health as HealthReport | null, continued, grace)).toBe(finished);
  });

  it("lets the interface in 2 s after it appears when no report has come", () => {
    const done = vi.fn();
    render(<StartupCheck health={null} onDone={done} onRecheck={async () => {}} />);
    expect(screen.getByRole("status").textContent).toContain("Checking ffmpeg");
    act(() => void vi.advanceTimersByTime(1999));
    expect(done).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    act(() => void vi.advanceTimersByTime(220));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("keeps the engine-missing panel until the user goes on", () => {
    const done = vi.fn();
    render(
      <StartupCheck
        health={{ ffmpeg: false, ffmpegHint: "sudo apt install ffmpeg", ffmpegNote: null }}
        onDone={done}
        onRecheck={async () => {}}
      />,
    );
    act(() => void vi.advanceTimersByTime(5000));
    expect(done).not.toHaveBeenCalled();
    expect(screen.getByRole("heading").textContent).toBe("Orvy's video engine is not installed");
    expect(screen.getByText("sudo apt install ffmpeg")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue anyway" }));
    act(() => void vi.advanceTimersByTime(220));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("with a note says the shipped copy cannot run and re-checks on request", async () => {
    let finish: () => void = () => {};
    const recheck = vi.fn(() => new Promise<void>((r) => (finish = r)));
    render(
      <StartupCheck health={{ ffmpeg: false, ffmpegNote: "It needs a newer glibc." }} onDone={() => {}} onRecheck={recheck} />,
    );
    expect(screen.getByRole("heading").textContent).toBe("Orvy's video engine cannot run on this computer");
    expect(screen.getByText("It needs a newer glibc.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(recheck).toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy();
  });
});
