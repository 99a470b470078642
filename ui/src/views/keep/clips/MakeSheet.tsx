// The make sheet: what a make will produce (each cut of the set-up, the
// stills, the clips to post), where it goes, and the button that makes it.

import { useEffect, useRef, useState } from "react";
import { Switch } from "../../../components/Switch";
import { makeSheetButton, makeSheetOffer, type MakeSheetInput } from "../../../stores/clips";

export type MakeChoice = { clips: boolean; cuts: string[]; stills: boolean };

export function MakeSheet({ input, onMake, onClose }: { input: MakeSheetInput; onMake: (choice: MakeChoice) => void; onClose: () => void }) {
  const offer = makeSheetOffer(input);
  const [cuts, setCuts] = useState<string[]>(() => (offer.cutsStartOn ? offer.cuts.map((c) => c.id) : []));
  const [stills, setStills] = useState(offer.cutsStartOn && offer.stills > 0);
  const [clips, setClips] = useState(true);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const key = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    const press = (event: PointerEvent) => box.current && !box.current.contains(event.target as Node) && onClose();
    window.addEventListener("keydown", key);
    window.addEventListener("pointerdown", press);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("pointerdown", press);
    };
  }, [onClose]);

  const chosenNames = offer.cuts.filter((c) => cuts.includes(c.id)).map((c) => c.name);
  const button = makeSheetButton(input.resave, clips ? input.clipCount : 0, chosenNames, stills ? offer.stills : 0);
  const toggle = (id: string, on: boolean) => setCuts((list) => (on ? [...list, id] : list.filter((x) => x !== id)));

  return (
    <div className="keep-sheet" role="dialog" aria-modal="true" aria-label={offer.title} ref={box}>
      <h2 className="display-sm">{offer.title}</h2>
      <ul className="keep-sheet-rows">
        {offer.cuts.map((cut) => (
          <li key={cut.id}>
            <span>
              <strong>{cut.name}</strong>
              <span className="label">{cut.note}</span>
            </span>
            <Switch label={cut.name} on={cuts.includes(cut.id)} onChange={(on) => toggle(cut.id, on)} />
          </li>
        ))}
        {offer.stills > 0 && (
          <li>
            <span>
              <strong>Stills</strong>
              <span className="label">{offer.stills} frames</span>
            </span>
            <Switch label="Stills" on={stills} onChange={setStills} />
          </li>
        )}
        {!input.resave && (
          <li>
            <span>
              <strong>Clips to post</strong>
              <span className="label">{offer.clipsNote}</span>
            </span>
            <Switch label="Clips to post" on={clips} onChange={setClips} />
          </li>
        )}
      </ul>
      <p className="label keep-sheet-where">{offer.where}</p>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="button is-primary"
          disabled={button.disabled}
          onClick={() => onMake({ clips: input.resave || clips, cuts, stills })}
        >
          {button.label}
        </button>
      </div>
    </div>
  );
}
