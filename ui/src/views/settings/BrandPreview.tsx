// A still of a tall clip in the brand's look, half a second in: a striped
// picture with the progress bar, the opening line, sample captions and the
// logo, or the end card.

import { useEffect, useRef, useState } from "react";
import { assetUrl } from "../../api/assets";
import { highlightHex } from "../../lib/options";
import type { ClipStyle } from "../../stores/settings";

const WIDTH = 196;
const HEIGHT = Math.round(WIDTH / 0.5625);
const LENGTH_S = 1.5;
const STILL_S = 0.5;
const WORDS = [
  { text: "Your", startS: 0, endS: 0.4 },
  { text: "words", startS: 0.4, endS: 0.8 },
  { text: "here", startS: 0.8, endS: 1.2 },
];
const SIZE: Record<string, number> = { s: 0.8, m: 1, l: 1.25, xl: 1.5 };
const LOGO_SHARE: Record<string, number> = { s: 0.1, m: 0.14, l: 0.2 };

/** The words a style shows at the still, and the index of the word being said. */
function shownWords(style: string): { words: string[]; said: number } {
  const said = WORDS.filter((w) => w.startS <= STILL_S).length - 1;
  const all = WORDS.map((w) => w.text);
  return style === "one" ? { words: [all[said]], said: 0 } : { words: all, said };
}

function Captions({ look }: { look: ClipStyle }) {
  const style = String(look.captions);
  if (style === "none") return null;
  const s = SIZE[String(look.captionSize)] ?? 1;
  const colour = highlightHex(look.highlight);
  const { words, said } = shownWords(style);
  if (style === "subtitle") {
    return (
      <div className="preview-subtitle" style={{ bottom: HEIGHT * 0.07, fontSize: HEIGHT * 0.032 * s }}>
        {words.join(" ")}
      </div>
    );
  }
  const display = style === "bold" || style === "pop" || style === "one";
  const big = HEIGHT * 0.078 * s;
  const plain = HEIGHT * 0.042 * s;
  const size = display ? big * (style === "one" ? 1.3 : 1) : style === "box" ? plain * 1.1 : style === "karaoke" ? plain * 1.2 : plain;
  const outline = display ? Math.max(1.5, big / 14) : Math.max(1, plain / 14);
  const y = look.captionPlace === "middle" ? 0.5 : 0.68;
  return (
    <div
      className={`preview-captions${display ? " is-display" : ""}`}
      style={{ top: HEIGHT * y, left: WIDTH * 0.08, right: WIDTH * 0.08, fontSize: size, ["--outline" as string]: style === "box" ? "0px" : `${outline}px` }}
    >
      {words.map((word, i) => {
        const lit = (style === "pop" && i === said) || (style === "karaoke" && i <= said);
        const block = style === "box" || (style === "pop" && i === said);
        return (
          <span key={word} className={block ? "is-block" : undefined} style={block ? { background: colour, color: "#12101a" } : lit ? { color: colour } : undefined}>
            {display ? word.toUpperCase() : word}
          </span>
        );
      })}
    </div>
  );
}

export function BrandPreview({ look }: { look: ClipStyle }) {
  const hasCard = look.endCard !== "none";
  const [showCard, setShowCard] = useState(false);
  const shown = useRef(false);
  useEffect(() => {
    if (shown.current && hasCard) setShowCard(true);
    shown.current = true;
  }, [look.endCard, look.endText]); // eslint-disable-line react-hooks/exhaustive-deps
  const card = hasCard && showCard;
  const logo = look.logo ? assetUrl(String(look.logo)) : undefined;
  const corner = String(look.logoCorner);
  const logoWidth = WIDTH * (LOGO_SHARE[String(look.logoSize)] ?? 0.14);
  const margin = WIDTH * 0.04;
  const colour = highlightHex(look.highlight);
  return (
    <div className="brand-preview">
      <div className="preview-frame" style={{ width: WIDTH, height: HEIGHT }} aria-label={card ? "The end card" : "A clip in this look"} role="img">
        {!card && (
          <>
            {look.progressBar && <div className="preview-bar" style={{ height: Math.max(3, Math.round(HEIGHT * 0.005)), width: `${(STILL_S / LENGTH_S) * 100}%`, background: colour }} />}
            {look.hook && (
              <div className="preview-hook" style={{ top: HEIGHT * 0.11, fontSize: HEIGHT * 0.042 }}>
                Your line over the opening
              </div>
            )}
            <Captions look={look} />
            {logo && corner !== "off" && (
              <img
                className="preview-logo"
                src={logo}
                alt=""
                style={{
                  width: logoWidth,
                  [corner.startsWith("top") ? "top" : "bottom"]: margin,
                  [corner.endsWith("left") ? "left" : "right"]: margin,
                }}
              />
            )}
          </>
        )}
        {card && (
          <div className="preview-card">
            {logo && look.endCard === "card" && <img src={logo} alt="" style={{ width: WIDTH * 0.32, top: HEIGHT * 0.42 }} />}
            {look.endCard === "subscribe" && (
              <p style={{ top: HEIGHT * (logo ? 0.62 : 0.5), fontSize: HEIGHT * 0.042 }}>{String(look.endText || "Subscribe for more")}</p>
            )}
          </div>
        )}
      </div>
      {hasCard && (
        <div className="choice-row" role="group" aria-label="What the preview shows">
          <button type="button" className="choice is-small" aria-pressed={!card} onClick={() => setShowCard(false)}>
            Clip
          </button>
          <button type="button" className="choice is-small" aria-pressed={card} onClick={() => setShowCard(true)}>
            End card
          </button>
        </div>
      )}
      {look.endCard === "card" && !look.logo && card && <p className="label">Add a logo to see its card.</p>}
    </div>
  );
}
