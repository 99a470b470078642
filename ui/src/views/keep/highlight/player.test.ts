import { describe, expect, it, vi } from "vitest";

vi.mock("../../../host/ipc", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => {}) }));

import { clipStyleOver, endCardText, endsOnCard } from "../../../lib/look";
import { previewStyle } from "./HighlightPlayer";
import type { CutLook } from "./scenes";

describe("the highlight's preview look", () => {
  const look: CutLook = { captions: "none", progressBar: false, logo: false, endCard: true, music: null, shape: "source", frame: "fit" };
  // The made highlight ends on its card only with a logo to close it; the
  // preview shows what the render makes, words or not.
  it.each([
    ["a logo card with a logo and words", { endCard: "card", logo: "/l.png", endText: "Follow us" }, true, "Follow us"],
    ["a logo card with words and no logo", { endCard: "card", logo: "", endText: "Follow us" }, false, ""],
    ["a subscribe line with no logo", { endCard: "subscribe", logo: "", endText: "" }, false, ""],
    ["a subscribe line with a logo", { endCard: "subscribe", logo: "/l.png", endText: "" }, true, "Subscribe for more"],
  ])("%s", (_what, fields, shown, said) => {
    const style = previewStyle(clipStyleOver(fields), look);
    expect(endsOnCard(style)).toBe(shown);
    expect(endCardText(style)).toBe(said);
  });
});
