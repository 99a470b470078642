// The Brand kit page: how captions, the logo, the end card, the highlight
// colour and the progress bar look on every clip. Each change goes out with
// the clip style at once.

import { useEffect, useState } from "react";
import { Switch } from "../../components/Switch";
import { assetUrl } from "../../api/assets";
import { capitalise, CAPTION_PLACES, CAPTION_SIZES, captionOptions, END_CARDS, LOGO_CORNERS, LOGO_SIZES, QUICK_CAPTIONS } from "../../lib/options";
import { pickImage } from "../../api/pickers";
import { errorText, fileName } from "../../lib/texts";
import type { Settings } from "../../api/answers";
import { changeClipStyle, clipStyleOf, type ClipStyle } from "../../stores/settings";
import { BrandPreview } from "./BrandPreview";
import { HighlightChooser } from "./HighlightColour";
import { Pills, Row } from "./rows";

const CAPTION_LOOKS = captionOptions(QUICK_CAPTIONS, (c) => capitalise(c.phrase));

export function BrandPage({ view, take }: { view: Settings; take: (view: Settings) => void }) {
  const style = clipStyleOf(view);
  const [error, setError] = useState<string | null>(null);
  const [endText, setEndText] = useState(style.endText);
  const [logoMissing, setLogoMissing] = useState(false);
  useEffect(() => setLogoMissing(false), [style.logo]);
  useEffect(() => setEndText(style.endText), [style.endText]);

  const change = async (fields: Partial<ClipStyle>) => {
    try {
      take(await changeClipStyle(view, fields));
      setError(null);
    } catch (failure) {
      setError(`That didn't save. ${errorText(failure)}`);
    }
  };
  const chooseLogo = async () => {
    try {
      const logo = await pickImage();
      if (logo) await change({ logo, logoCorner: style.logoCorner === "off" ? "bottom-right" : style.logoCorner });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const captions = style.captions;
  const logoName = style.logo ? fileName(style.logo) : "";
  return (
    <>
      {error && (
        <p className="is-alarm" role="alert">
          {error}
        </p>
      )}
      <Row id="brand-captions" title="Captions" note="The same look on clips and on a highlight with captions">
        <Pills label="Captions" options={CAPTION_LOOKS} value={captions} onChange={(c) => void change({ captions: c })} />
      </Row>
      {captions !== "none" && (
        <Row title="Caption size">
          <Pills label="Caption size" options={CAPTION_SIZES} value={style.captionSize} onChange={(captionSize) => void change({ captionSize })} />
        </Row>
      )}
      {captions !== "none" && (
        <Row title="Caption position" note={captions === "subtitle" ? "Always along the bottom." : style.captionPlace === "bottom" ? "App buttons may cover them." : undefined}>
          {captions !== "subtitle" && (
            <Pills label="Caption position" options={CAPTION_PLACES} value={style.captionPlace} onChange={(captionPlace) => void change({ captionPlace })} />
          )}
        </Row>
      )}
      <Row
        title="Logo"
        alarm={logoMissing}
        note={style.logo ? (logoMissing ? `Orvy can't find ${logoName} any more. Choose it again.` : logoName) : undefined}
      >
        {style.logo && <img className="logo-probe" src={assetUrl(style.logo)} alt="" onError={() => setLogoMissing(true)} onLoad={() => setLogoMissing(false)} />}
        <button type="button" className="action" onClick={() => void chooseLogo()}>
          {style.logo ? "Choose another" : "Choose a logo"}
        </button>
        {style.logo && (
          <button type="button" className="pill-link" onClick={() => void change({ logo: "" })}>
            Remove
          </button>
        )}
      </Row>
      {style.logo && (
        <Row title="Logo corner">
          <Pills label="Logo corner" options={[{ value: "off", label: "Off" }, ...LOGO_CORNERS]} value={style.logoCorner} onChange={(logoCorner) => void change({ logoCorner })} />
        </Row>
      )}
      {style.logo && style.logoCorner !== "off" && (
        <Row title="Logo size">
          <Pills label="Logo size" options={LOGO_SIZES} value={style.logoSize} onChange={(logoSize) => void change({ logoSize })} />
        </Row>
      )}
      <Row title="End card" note={style.endCard === "card" && !style.logo ? "Needs a logo." : undefined}>
        <Pills label="End card" options={END_CARDS} value={style.endCard} onChange={(endCard) => void change({ endCard })} />
      </Row>
      {style.endCard === "subscribe" && (
        <Row title="What it says">
          <input
            className="field"
            aria-label="What it says"
            placeholder="Subscribe for more"
            maxLength={80}
            value={endText}
            onChange={(e) => setEndText(e.target.value)}
            onBlur={() => endText !== style.endText && void change({ endText })}
            onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
          />
        </Row>
      )}
      <Row title="Highlight colour" note="The word being said">
        <HighlightChooser value={String(style.highlight)} onPick={(highlight) => void change({ highlight })} />
      </Row>
      <Row title="Progress bar" note="A line along the foot that fills as the clip plays">
        <Switch label="Progress bar" on={style.progressBar === true} onChange={(progressBar) => void change({ progressBar })} />
      </Row>
      <BrandPreview look={style} />
    </>
  );
}
