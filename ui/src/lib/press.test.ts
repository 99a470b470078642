import { describe, expect, it } from "vitest";
import { pressableAt, pressScale } from "./press";

describe("press feedback", () => {
  it.each([
    [40, 30, 0.96],
    [400, 40, 0.98],
    [720, 10, 1 - 8 / 720],
    [721, 10, 1],
    [0, 0, 1],
  ])("a %ix%i element sinks to %f", (w, h, scale) => {
    expect(pressScale(w, h)).toBeCloseTo(scale);
  });

  it("finds pressable elements, not disabled ones or those inside data-press=off", () => {
    document.body.innerHTML = `
      <button id="a"><span id="inner">x</span></button>
      <button id="b" disabled>y</button>
      <div data-press="off"><button id="c">z</button></div>
      <div role="switch" aria-disabled="true" id="d"></div>
      <p id="e">text</p>`;
    const at = (id: string) => pressableAt(document.getElementById(id));
    expect(at("inner")?.id).toBe("a");
    expect([at("b"), at("c"), at("d"), at("e")]).toEqual([null, null, null, null]);
  });
});
