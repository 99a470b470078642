import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import { camelKey, camelKeys, convertedCall, plainCall, snakeKey, snakeTopKeys } from "./call";
import { clearErrors, recentErrors, installErrorReporting } from "./errors";

beforeEach(() => {
  invoke.mockReset();
  clearErrors();
});

describe("key conversions", () => {
  it.each([
    ["file_hash", "fileHash"],
    ["duration_s", "durationS"],
    ["start_s", "startS"],
    ["t_s", "tS"],
    ["clip_2", "clip_2"],
    ["a_B", "a_B"],
    ["a__b", "a_B"],
    ["_private", "Private"],
    ["already", "already"],
  ])("camelKey(%s) = %s", (key, want) => {
    expect(camelKey(key)).toBe(want);
  });

  it.each([
    ["captionSize", "caption_size"],
    ["logoCorner", "logo_corner"],
    ["endCardText", "end_card_text"],
    ["plain", "plain"],
  ])("snakeKey(%s) = %s", (key, want) => {
    expect(snakeKey(key)).toBe(want);
  });

  it("converts keys all the way down, values unchanged", () => {
    expect(camelKeys({ run_id: 3, clips: [{ start_s: 1.5, label: "keep_me" }], peaks: [1, 2] })).toEqual({
      runId: 3,
      clips: [{ startS: 1.5, label: "keep_me" }],
      peaks: [1, 2],
    });
    expect(camelKeys(null)).toBeNull();
    expect(camelKeys(7)).toBe(7);
    expect(camelKeys("file_hash")).toBe("file_hash");
  });

  it("snakes only the top level of a record", () => {
    expect(snakeTopKeys({ captionSize: "m", endCard: { showLogo: true } })).toEqual({
      caption_size: "m",
      end_card: { showLogo: true },
    });
  });
});

describe("the call wrappers", () => {
  it("plain call answers as sent; converted call converts", async () => {
    invoke.mockResolvedValue({ file_hash: "ab", nested: { duration_s: 2 } });
    await expect(plainCall("media", { fileHash: "ab" })).resolves.toEqual({ file_hash: "ab", nested: { duration_s: 2 } });
    await expect(convertedCall("media", { fileHash: "ab" })).resolves.toEqual({ fileHash: "ab", nested: { durationS: 2 } });
    expect(invoke).toHaveBeenCalledWith("media", { fileHash: "ab" });
  });

  it("throws the same error on and records it through the hook", async () => {
    const remove = installErrorReporting();
    invoke.mockRejectedValue("Orvy couldn't find /home/sam/Videos/Trip.MOV any more.");
    const thrown = await convertedCall("timeline", { fileHash: "x" }).catch((e: unknown) => e);
    expect(thrown).toBe("Orvy couldn't find /home/sam/Videos/Trip.MOV any more.");
    expect(recentErrors()).toEqual(["timeline: Orvy couldn't find ~/Videos/(file).MOV any more."]);
    remove();
  });
});
