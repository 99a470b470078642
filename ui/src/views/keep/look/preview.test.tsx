import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../host/ipc", () => ({ invoke: vi.fn(async () => ({})), listen: vi.fn() }));

import { invoke } from "../../../host/ipc";
import { clipStyleOver, frameAspect } from "../../../lib/look";
import { sendClipStyle } from "../../../stores/look";
import { StyledPreview } from "./StyledPreview";

const WORDS = [
  { text: "Your", startS: 0, endS: 0.4 },
  { text: "words", startS: 0.4, endS: 0.8 },
  { text: "here", startS: 0.8, endS: 1.2 },
];

const show = (fields: Record<string, unknown>, more: Partial<Parameters<typeof StyledPreview>[0]> = {}) => {
  const style = clipStyleOver(fields);
  return render(
    <StyledPreview
      style={style}
      aspect={frameAspect(style.format)}
      width={180}
      startS={10}
      endS={11.5}
      still={0.5}
      words={WORDS}
      title="Your line over the opening"
      poster={{ path: "/m/poster.jpg", cx: 0.8, looked: true }}
      sourceAspect={16 / 9}
      {...more}
    />,
  );
};

const px = (value: string) => Number(value.replace("px", ""));

beforeEach(() => {
  document.body.innerHTML = "";
});

describe("the styled preview", () => {
  it.each([
    ["9:16", 180, 320],
    ["1:1", 180, 180],
    ["16:9", 180, 101],
  ])("a %s frame %s px wide is %s px high", (format, width, height) => {
    show({ format });
    const frame = screen.getByRole("group", { name: "The clip as it will look" });
    expect([px(frame.style.width), px(frame.style.height)]).toEqual([width, height]);
  });

  // Captions sit where the renderer puts them: the lower third centred at
  // 0.68 of a tall frame's height, the middle at 0.5, the top 0.11 in; 0.08
  // of the width in from the sides.
  it.each([
    ["lower", "centre", { top: "218px", transform: "translateY(-50%)" }],
    ["middle", "centre", { top: "160px", transform: "translateY(-50%)" }],
    ["top", "top", { top: "35px" }],
  ])("places %s captions: %s", (captionPlace, anchor, edge) => {
    show({ captions: "bold", captionPlace, hook: false });
    const captions = screen.getByTestId("preview-captions");
    expect(screen.getByRole("group").dataset.captionAnchor).toBe(anchor);
    for (const [key, value] of Object.entries(edge)) expect(captions.style.getPropertyValue(key)).toBe(value);
    expect([captions.style.left, captions.style.right]).toEqual(["14px", "14px"]);
  });

  // While a hook line shows in the middle, middle captions step down under
  // its box; a hook at the top leaves them centred.
  it.each([
    ["middle", true],
    ["top", false],
  ])("with the hook line at the %s, middle captions move under it: %s", (hookPlace, moved) => {
    show({ captions: "bold", captionPlace: "middle", hook: true, hookPlace });
    const captions = screen.getByTestId("preview-captions");
    const hook = screen.getByTestId("preview-hook");
    expect(hook).toBeTruthy();
    if (!moved) return expect(captions.style.top).toBe("160px");
    // The hook's one line is 15 px high round 0.4 of the height, its box 4 px past it.
    const hookBottom = 0.4 * 320 + 15 / 2 + 4;
    expect(captions.style.transform).toBe("");
    expect(px(captions.style.top)).toBeGreaterThan(hookBottom);
    expect(px(captions.style.top)).toBe(Math.round(hookBottom + 1.1 * 24.96 - 24.96 / (2048 / 2384) / 2));
  });

  it.each([
    // style, size: the words shown, which are lit, the font size (px)
    ["bold", "m", "YOUR WORDS HERE", [], 24.96],
    ["pop", "xl", "YOUR WORDS HERE", ["WORDS"], 37.44],
    ["karaoke", "m", "Your words here", ["Your", "words"], 16.13],
    ["plain", "s", "Your words here", [], 10.75],
    ["one", "m", "WORDS", [], 32.45],
    ["box", "l", "Your words here", [], 18.48],
  ])("draws %s captions at size %s", (captions, captionSize, text, lit, font) => {
    show({ captions, captionSize, highlight: "coral" });
    const shown = screen.getByTestId("preview-captions");
    expect(shown.textContent).toBe(text);
    expect([...shown.querySelectorAll(".is-lit")].map((s) => s.textContent?.trim())).toEqual(lit);
    for (const s of shown.querySelectorAll<HTMLElement>(".is-lit")) expect(s.style.color).toBe("rgb(255, 138, 122)");
    expect(px(shown.style.fontSize)).toBeCloseTo(font, 2);
  });

  it("draws boxed captions as dark letters on a block of the highlight colour", () => {
    show({ captions: "box", highlight: "coral" });
    const shown = screen.getByTestId("preview-captions");
    expect(shown.style.color).toBe("rgb(22, 22, 22)");
    const blocks = [...shown.querySelectorAll<HTMLElement>(".styled-box")];
    expect(blocks.length).toBeGreaterThan(0);
    for (const b of blocks) expect(b.style.background).toBe("rgb(255, 138, 122)");
  });

  it("draws no captions for none", () => {
    show({ captions: "none" });
    expect(screen.queryByTestId("preview-captions")).toBeNull();
  });

  // The picture is cropped as the renderer crops it: a tall frame keeps a
  // 0.316 wide strip of a wide video, aimed at the poster's centre.
  it.each([
    ["follow", { left: -365, width: 569 }],
    ["centre", { left: -194, width: 569 }],
    ["fit", { left: 0, width: 180 }],
  ])("frames a wide video in a tall frame with %s", (frame, box) => {
    show({ format: "9:16", frame });
    const poster = document.querySelector<HTMLImageElement>("img.styled-media")!;
    expect(Math.round(px(poster.style.left))).toBe(box.left);
    expect(Math.round(px(poster.style.width))).toBe(box.width);
  });

  it("shows the hook line over the first 3 s, in its box, and no hook when it is off", () => {
    show({ hook: true });
    expect(screen.getByTestId("preview-hook").textContent).toBe("Your line over the opening");
    document.body.innerHTML = "";
    show({ hook: true }, { endS: 20, still: 3.2 });
    expect(screen.queryByTestId("preview-hook")).toBeNull();
    document.body.innerHTML = "";
    show({ hook: false });
    expect(screen.queryByText("Your line over the opening")).toBeNull();
  });

  it("lays a fit picture over its blurred copy", () => {
    show({ format: "9:16", frame: "fit" });
    const fill = screen.getByTestId("preview-fill");
    expect(fill.style.filter).toBe("blur(9px) brightness(0.7)");
    // A tenth larger than covering the frame, centred.
    expect(Math.round(px(fill.style.height))).toBe(352);
    document.body.innerHTML = "";
    show({ format: "9:16", frame: "centre" });
    expect(screen.queryByTestId("preview-fill")).toBeNull();
  });

  it("draws the blurred copy from the thumbnail strip's frame at the time shown where there is no poster", () => {
    // Seven tiles a row, one every 1.5 s: 10.5 s (the still shown) is the eighth tile, the first of the second row.
    const strip = { columns: 7, rows: 6, tileWidth: 160, tileHeight: 90, intervalS: 1.5, count: 42 };
    show({ format: "9:16", frame: "fit" }, { poster: null, frames: { strip, image: "/m/strip.jpg" } });
    const fill = screen.getByTestId("preview-fill");
    expect(fill.style.backgroundImage).toContain("/m/strip.jpg");
    expect(fill.style.backgroundPosition).toBe("0% 20%");
    expect(fill.style.filter).toBe("blur(9px) brightness(0.7)");
    expect(Math.round(px(fill.style.height))).toBe(352);
    document.body.innerHTML = "";
    show({ format: "9:16", frame: "fit" }, { poster: null });
    expect(screen.queryByTestId("preview-fill")).toBeNull();
  });

  it.each([
    ["top-left", { top: "7px", left: "7px" }],
    ["bottom-right", { bottom: "7px", right: "7px" }],
  ])("puts the logo in the %s corner", (logoCorner, edges) => {
    show({ logo: "/m/logo.png", logoCorner, logoSize: "m" });
    const logo = document.querySelector<HTMLImageElement>("img.styled-logo")!;
    expect(logo.style.width).toBe("26px");
    for (const [key, value] of Object.entries(edges)) expect(logo.style.getPropertyValue(key)).toBe(value);
  });

  // The back end lets the page read a logo once it has taken the look that
  // names it; asked for sooner, the picture is refused and never loads.
  it("draws a logo just chosen once the back end has answered the look", async () => {
    let answer!: (view: unknown) => void;
    vi.mocked(invoke).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const sending = sendClipStyle({ logo: "/m/new-logo.png", logoCorner: "bottom-right" }).catch(() => null);
    show({ logo: "/m/new-logo.png", logoCorner: "bottom-right" });
    expect(document.querySelector("img.styled-logo")).toBeNull();
    await act(async () => {
      answer({});
      await sending;
    });
    expect(document.querySelector<HTMLImageElement>("img.styled-logo")?.src).toContain("new-logo.png");
  });

  it("leaves the logo, bar and end card out with the brand off", () => {
    show({ brand: false, logo: "/m/logo.png", progressBar: true, endCard: "subscribe", endText: "Follow" }, { showCard: true });
    expect(document.querySelector(".styled-logo")).toBeNull();
    expect(document.querySelector(".styled-bar")).toBeNull();
    expect(screen.queryByLabelText("The end card")).toBeNull();
  });

  it("draws the bar along the top in the highlight colour, as far as the clip has played", () => {
    show({ progressBar: true, highlight: "coral" });
    const bar = document.querySelector<HTMLElement>(".styled-bar")!;
    expect(bar.style.width).toBe(`${(0.5 / 1.5) * 100}%`);
    expect(bar.style.height).toBe("3px");
    expect(bar.style.background).toBe("rgb(255, 138, 122)");
  });

  it.each([
    ["subscribe", "Follow for more", "", "Follow for more", false],
    ["subscribe", "", "", "Subscribe for more", false],
    ["subscribe", "", "/m/logo.png", "Subscribe for more", true],
    ["card", "", "/m/logo.png", "", true],
    ["card", "Follow us", "/m/logo.png", "Follow us", true],
    ["card", "Follow us", "", "Follow us", false],
  ])("shows a %s end card of text %j and logo %j saying %j", (endCard, endText, logo, said, withLogo) => {
    show({ endCard, endText, logo }, { showCard: true });
    const card = screen.getByLabelText("The end card");
    expect(card.textContent).toBe(said);
    expect(card.querySelector(".styled-card-logo") !== null).toBe(withLogo);
    expect(screen.queryByTestId("preview-captions")).toBeNull();
    expect(document.querySelector(".styled-logo")).toBeNull();
  });

  it("shows no card for a logo card without a logo or words", () => {
    show({ endCard: "card", logo: "" }, { showCard: true });
    expect(screen.queryByLabelText("The end card")).toBeNull();
  });

  it("shows a b-roll note during its shot", () => {
    show({}, { broll: [{ startS: 0.2, endS: 1, what: "a city at night" }] });
    expect(screen.getByText("a city at night")).toBeTruthy();
    document.body.innerHTML = "";
    show({}, { broll: [{ startS: 1, endS: 1.4, what: "a city at night" }] });
    expect(screen.queryByText("a city at night")).toBeNull();
  });

  it("without a video shows the poster on stripes, and no play badge", () => {
    show({});
    expect(screen.getByRole("group").className).toContain("is-empty");
    expect(screen.queryByRole("button", { name: "Play the clip" })).toBeNull();
  });

  it("while the growing preview is not ready says so", () => {
    show({}, { growing: { fileHash: "f".repeat(32), durationS: 60 } });
    expect(screen.getByText("Still making the preview")).toBeTruthy();
  });
});
