// Brand kits on the Brand page: the manager (choose, make, name and delete a
// kit; the chosen one is the kit being edited) and the brand look below it,
// whose rows change that kit (or, for the main kit, the clip style), with a
// styled preview of a tall clip in the look.

import { useEffect, useRef, useState } from "react";
import { assetUrl } from "../../../api/assets";
import { pickImage, pickOrSay } from "../../../api/pickers";
import { PathField } from "../../../components/PathField";
import { HighlightChooser } from "../../../components/HighlightColour";
import { ChoiceGroup, OptionRow, Pill, SmallButton, SwitchRow } from "../../../components/OptionRow";
import { endsOnCard } from "../../../lib/look";
import { firstCharacters } from "../../../lib/names";
import { capitalise, CAPTION_PLACES, CAPTION_SIZES, captionOptions, END_CARDS, LOGO_CORNERS, LOGO_SIZES, QUICK_CAPTIONS } from "../../../lib/options";
import { errorText, fileName } from "../../../lib/texts";
import { changeClipLook, deleteKit, kitsSummary, newKit, renameKit, setKitOverride, useClipLook, useLogoHeld, useLookState } from "../../../stores/look";
import { StyledPreview } from "./StyledPreview";
import "./look.css";

/** At most this many kits, the main one included, before "+ New kit" is turned off. */
const KITS_AT_MOST = 12;

/** What the manager says of a kit's use. */
export function kitUseText(kitId: string, used: number): string {
  if (kitId === "") return "Used for every video not given another.";
  if (used === 0) return "Not on any video yet. Choose it in a video's editor, under Extras.";
  return used === 1 ? "On 1 video." : `On ${used} videos.`;
}

/** The question before a kit is deleted. */
export function deleteQuestion(used: number, mainName: string): string {
  if (used === 0) return "Delete it?";
  return `Delete it? ${used === 1 ? "Its video goes" : "Its videos go"} back to ${mainName}.`;
}

export function BrandKitManager() {
  const state = useLookState();
  const summary = kitsSummary(state);
  const editing = state.override ?? "";
  const chosen = summary.kits.find((k) => k.id === editing) ?? summary.kits[0];
  const [name, setName] = useState(chosen.name);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // While a new kit is being made the name field waits: until the kit is chosen it
  // would show the old kit, and a name typed there would rename the wrong one.
  const [making, setMaking] = useState(false);
  const selectNameOf = useRef<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);

  // The chosen pill is the kit being edited, for as long as the manager shows.
  useEffect(() => {
    setKitOverride(state.override ?? "");
    return () => setKitOverride(null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setName(chosen.name), [chosen.id, chosen.name]);
  useEffect(() => {
    if (making || selectNameOf.current !== chosen.id) return;
    selectNameOf.current = null;
    nameField.current?.select();
  }, [making, chosen.id]);
  useEffect(() => setAsking(false), [chosen.id]);

  const run = (work: Promise<unknown>) => {
    setError(null);
    work.catch((failure) => setError(errorText(failure)));
  };
  const make = () => {
    setMaking(true);
    run(
      newKit(`Brand ${summary.kits.length + 1}`)
        .then((id) => {
          selectNameOf.current = id;
          setKitOverride(id);
        })
        .finally(() => setMaking(false)),
    );
  };
  const rename = () => {
    const trimmed = name.trim();
    if (!trimmed || trimmed === chosen.name) return setName(chosen.name);
    run(renameKit(chosen.id, firstCharacters(trimmed, 40)));
  };
  const used = summary.used[chosen.id] ?? 0;

  return (
    <div className="kit-manager">
      <div className="choice-row" role="group" aria-label="Brand kits">
        {summary.kits.map((k) => (
          <Pill key={k.id || "main"} pressed={k.id === chosen.id} onClick={() => setKitOverride(k.id)}>
            {k.name}
          </Pill>
        ))}
        <SmallButton onClick={make} disabled={making || summary.kits.length > KITS_AT_MOST}>
          + New kit
        </SmallButton>
      </div>
      {summary.kits.length >= 2 && (
        <label className="kit-name">
          <span className="option-title">Name</span>
          <input
            ref={nameField}
            className="field"
            maxLength={40}
            disabled={making}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onBlur={rename}
            onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
          />
        </label>
      )}
      <p className="option-note">{kitUseText(chosen.id, used)}</p>
      {chosen.id !== "" &&
        (asking ? (
          <div className="kit-delete" role="group" aria-label="Delete this kit">
            <span className="option-note">{deleteQuestion(used, summary.kits[0].name)}</span>
            <SmallButton
              strong
              onClick={() => {
                setAsking(false);
                run(deleteKit(chosen.id).then(() => setKitOverride("")));
              }}
            >
              Delete
            </SmallButton>
            <SmallButton onClick={() => setAsking(false)}>Keep</SmallButton>
          </div>
        ) : (
          <SmallButton onClick={() => setAsking(true)}>Delete this kit</SmallButton>
        ))}
      {error && (
        <p className="option-note is-alarm" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

const CAPTION_LOOKS = captionOptions(QUICK_CAPTIONS, (c) => capitalise(c.phrase));
const SAMPLE_WORDS = [
  { text: "Your", startS: 0, endS: 0.4 },
  { text: "words", startS: 0.4, endS: 0.8 },
  { text: "here", startS: 0.8, endS: 1.2 },
];

/** The brand look rows and their preview; each change goes to the kit being edited (or the clip style). */
export function BrandLook() {
  const look = useClipLook();
  const [error, setError] = useState<string | null>(null);
  const [endText, setEndText] = useState(String(look.endText ?? ""));
  const [logoMissing, setLogoMissing] = useState(false);
  useEffect(() => setLogoMissing(false), [look.logo]);
  // A logo just sent may be read only once the look naming it is answered.
  const logoHeld = useLogoHeld(look.logo ? String(look.logo) : null);
  useEffect(() => setEndText(String(look.endText ?? "")), [look.endText]);

  const change = (fields: Record<string, unknown>) => {
    setError(null);
    changeClipLook(fields).catch((failure) => setError(`That didn't save. ${errorText(failure)}`));
  };
  // The chooser's refusal, where none can be shown: the picture's path is typed instead.
  const [noChooser, setNoChooser] = useState<string | null>(null);
  const logoFields = (logo: string) => ({ logo, logoCorner: look.logoCorner === "off" ? "bottom-right" : look.logoCorner });
  const chooseLogo = async () => {
    const logo = await pickOrSay(pickImage, setNoChooser);
    if (!logo) return;
    setNoChooser(null);
    change(logoFields(logo));
  };

  const captions = String(look.captions);
  const logoName = look.logo ? fileName(String(look.logo)) : "";
  return (
    <div className="brand-look">
      {error && (
        <p className="is-alarm" role="alert">
          {error}
        </p>
      )}
      <div className="brand-rows">
        <ChoiceGroup label="Captions" choices={CAPTION_LOOKS} value={captions} onChange={(c) => change({ captions: c })} note="The same look on clips and on a highlight with captions" />
        {captions !== "none" && <ChoiceGroup label="Caption size" choices={CAPTION_SIZES} value={String(look.captionSize)} onChange={(captionSize) => change({ captionSize })} />}
        {captions !== "none" && (
          <ChoiceGroup
            label="Caption position"
            choices={captions === "subtitle" ? [] : CAPTION_PLACES}
            value={String(look.captionPlace)}
            onChange={(captionPlace) => change({ captionPlace })}
            note={captions === "subtitle" ? "Always along the bottom." : look.captionPlace === "bottom" ? "App buttons may cover them." : undefined}
          />
        )}
        <OptionRow
          title="Logo"
          tone={logoMissing ? "alarm" : "normal"}
          note={look.logo ? (logoMissing ? `Orvy can't find ${logoName} any more. Choose it again.` : logoName) : undefined}
          controls={
            <>
              {look.logo && !logoHeld && <img className="logo-probe" src={assetUrl(String(look.logo))} alt="" onError={() => setLogoMissing(true)} onLoad={() => setLogoMissing(false)} />}
              <SmallButton onClick={() => void chooseLogo()}>{look.logo ? "Choose another" : "Choose a logo"}</SmallButton>
              {look.logo && <SmallButton onClick={() => change({ logo: "" })}>Remove</SmallButton>}
            </>
          }
        />
        {noChooser && (
          <PathField
            refusal={noChooser}
            what="picture"
            label="Path of the logo picture"
            example="/home/you/Pictures/logo.png"
            onPath={async (logo) => {
              await changeClipLook(logoFields(logo));
              setNoChooser(null);
            }}
          />
        )}
        {look.logo && (
          <ChoiceGroup label="Logo corner" choices={[{ value: "off", label: "Off" }, ...LOGO_CORNERS]} value={String(look.logoCorner)} onChange={(logoCorner) => change({ logoCorner })} />
        )}
        {look.logo && look.logoCorner !== "off" && <ChoiceGroup label="Logo size" choices={LOGO_SIZES} value={String(look.logoSize)} onChange={(logoSize) => change({ logoSize })} />}
        <ChoiceGroup label="End card" choices={END_CARDS} value={String(look.endCard)} onChange={(endCard) => change({ endCard })} note={look.endCard === "card" && !look.logo ? "Needs a logo." : undefined} />
        {look.endCard === "subscribe" && (
          <label className="kit-name">
            <span className="option-title">What it says</span>
            <input
              className="field"
              aria-label="What it says"
              placeholder="Subscribe for more"
              maxLength={80}
              value={endText}
              onChange={(e) => setEndText(e.target.value)}
              onBlur={() => endText !== look.endText && change({ endText })}
              onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
            />
          </label>
        )}
        <OptionRow title="Highlight colour" note="The word being said" choices={<HighlightChooser value={String(look.highlight)} onPick={(highlight) => change({ highlight })} />} />
        <SwitchRow label="Progress bar" note="A line along the top that fills as the clip plays" on={look.progressBar === true} onChange={(progressBar) => change({ progressBar })} />
      </div>
      <BrandPreview />
    </div>
  );
}

/** A tall clip in the look being edited, half a second in; or its end card. */
export function BrandPreview() {
  const look = useClipLook();
  const hasCard = look.endCard === "card" || look.endCard === "subscribe";
  const [showCard, setShowCard] = useState(false);
  const shown = useRef(false);
  useEffect(() => {
    if (shown.current && hasCard) setShowCard(true);
    shown.current = true;
  }, [look.endCard, look.endText]); // eslint-disable-line react-hooks/exhaustive-deps
  const card = hasCard && showCard;
  return (
    <div className="brand-preview">
      <StyledPreview
        style={look}
        aspect={0.5625}
        width={196}
        startS={0}
        endS={1.5}
        still={0.5}
        words={SAMPLE_WORDS}
        title="Your line over the opening"
        bare
        showCard={card}
        label={card ? "The end card" : "A clip in this look"}
      />
      {hasCard && (
        <div className="choice-row" role="group" aria-label="What the preview shows">
          <Pill pressed={!card} onClick={() => setShowCard(false)}>
            Clip
          </Pill>
          <Pill pressed={card} onClick={() => setShowCard(true)}>
            End card
          </Pill>
        </div>
      )}
      {look.endCard === "card" && !endsOnCard(look) && <p className="label">Add a logo to see its card.</p>}
    </div>
  );
}
