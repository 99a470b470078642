import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MusicTrack } from "../api/answers";
import { useTrackPreview } from "./trackPreview";

const track = (id: string): MusicTrack => ({ id, title: id, path: `/music/${id}.ogg` }) as MusicTrack;

// The page's players as the browser runs them: play() settles later, and a
// pause() before it has settled turns it down (as Chromium does).
let players: { el: HTMLMediaElement; paused: boolean; refuse: (e: Error) => void }[] = [];
beforeEach(() => {
  players = [];
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    return new Promise<void>((_resolve, reject) => players.push({ el: this, paused: false, refuse: reject }));
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    for (const p of players) {
      if (p.el !== this || p.paused) continue;
      p.paused = true;
      p.refuse(new DOMException("The play() request was interrupted by a call to pause().", "AbortError"));
    }
  });
});
afterEach(() => vi.restoreAllMocks());

const settle = () => act(async () => {});

describe("useTrackPreview", () => {
  it("plays one track at a time, and a second press on it stops it", async () => {
    const { result } = renderHook(() => useTrackPreview());
    act(() => result.current.listen(track("a")));
    expect(result.current.playing).toBe("a");
    expect(players[0].el.getAttribute("src") ?? (players[0].el as HTMLAudioElement).src).toContain("a.ogg");
    act(() => result.current.listen(track("b")));
    await settle();
    expect(players.map((p) => p.paused)).toEqual([true, false]);
    // The first track's refused play() does not silence the second.
    expect(result.current.playing).toBe("b");
    act(() => result.current.listen(track("b")));
    await settle();
    expect(result.current.playing).toBeNull();
    expect(players.map((p) => p.paused)).toEqual([true, true]);
  });

  it("stops at the track's end or when it cannot be played, and when the list goes", async () => {
    const { result, unmount } = renderHook(() => useTrackPreview());
    act(() => result.current.listen(track("a")));
    act(() => players[0].el.onended?.(new Event("ended")));
    expect(result.current.playing).toBeNull();

    act(() => result.current.listen(track("b")));
    await act(async () => players[1].refuse(new Error("no such file")));
    expect(result.current.playing).toBeNull();

    act(() => result.current.listen(track("c")));
    expect(players[2].paused).toBe(false);
    unmount();
    expect(players[2].paused).toBe(true);
  });
});
