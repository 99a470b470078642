// The highlight colour: the shipped colours, the user's own ones (at most six,
// kept in the editor preferences) and a popover to add another.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { addOwnColour, hexToHsv, hsvToHex, type Hsv } from "../lib/colour";
import { HIGHLIGHT_COLOURS, highlightHex } from "../lib/options";
import { motionMs } from "../lib/motion";
import { changeEditorPrefs, editorPrefs, onEditorPrefs } from "../stores/editorPrefs";
import "./colour.css";

export function HighlightChooser({ value, onPick }: { value: string; onPick: (value: string) => void }) {
  const [own, setOwn] = useState(() => editorPrefs().highlights);
  const [adding, setAdding] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  useEffect(() => onEditorPrefs((p) => setOwn(p.highlights)), []);
  const shown = /^#[0-9a-f]{6}$/.test(value) && !own.includes(value) ? [...own, value] : own;
  const add = (hex: string) => {
    const shipped = HIGHLIGHT_COLOURS.find((c) => c.hex === hex);
    if (shipped) return onPick(shipped.value);
    changeEditorPrefs({ highlights: addOwnColour(editorPrefs().highlights, hex) });
    onPick(hex);
  };
  const remove = (hex: string) => {
    changeEditorPrefs({ highlights: editorPrefs().highlights.filter((c) => c !== hex) });
    if (value === hex) onPick(HIGHLIGHT_COLOURS[0].value);
  };
  return (
    <div className="colour-row" role="group" aria-label="Highlight colour">
      {HIGHLIGHT_COLOURS.map((c) => (
        <button key={c.value} type="button" className="colour-dot" aria-pressed={value === c.value} aria-label={c.label} title={c.label} style={{ background: c.hex }} onClick={() => onPick(c.value)} />
      ))}
      {shown.map((hex) => (
        <span key={hex} className="colour-own">
          <button type="button" className="colour-dot" aria-pressed={value === hex} aria-label={hex} title={hex} style={{ background: hex }} onClick={() => onPick(hex)} />
          {own.includes(hex) && (
            <button type="button" className="colour-remove" aria-label={`Remove ${hex}`} title="Remove" onClick={() => remove(hex)}>
              ×
            </button>
          )}
        </span>
      ))}
      <button ref={addButton} type="button" className="colour-dot is-add" aria-label="Add a highlight colour" title="Add a highlight colour" aria-expanded={adding} onClick={() => setAdding((a) => !a)}>
        +
      </button>
      {adding && <ColourPopover anchor={addButton} start={highlightHex(value)} onAdd={add} onClose={() => setAdding(false)} />}
    </div>
  );
}

const WIDTH = 236;
const GAP = 8;
const EXIT_MS = 140;
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

function ColourPopover({ anchor, start, onAdd, onClose }: { anchor: React.RefObject<HTMLButtonElement | null>; start: string; onAdd: (hex: string) => void; onClose: () => void }) {
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(start) ?? hexToHsv("#f2d14b")!);
  const [typed, setTyped] = useState<string | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [closing, setClosing] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const addRef = useRef<HTMLButtonElement>(null);
  const hex = hsvToHex(hsv);

  useLayoutEffect(() => {
    const measure = () => {
      const a = anchor.current?.getBoundingClientRect();
      if (!a) return;
      const height = box.current?.offsetHeight ?? 300;
      const left = clamp(a.left + a.width / 2 - WIDTH / 2, GAP, window.innerWidth - WIDTH - GAP);
      const below = a.bottom + GAP;
      const top = below + height + GAP > window.innerHeight ? Math.max(GAP, a.top - GAP - height) : below;
      setPlace({ left, top });
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [anchor]);
  useEffect(() => addRef.current?.focus(), []);

  const close = (refocus = false) => {
    if (closing) return;
    setClosing(true);
    if (refocus) anchor.current?.focus();
    setTimeout(onClose, motionMs(EXIT_MS));
  };
  useEffect(() => {
    const outside = (event: globalThis.PointerEvent) => {
      const target = event.target as Node;
      if (!box.current?.contains(target) && !anchor.current?.contains(target)) close();
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  });

  const add = () => {
    onAdd(hex);
    close();
  };
  const fromPointer = (event: PointerEvent<HTMLDivElement>, set: (x: number, y: number) => void) => {
    const r = event.currentTarget.getBoundingClientRect();
    set(clamp((event.clientX - r.left) / r.width, 0, 1), clamp((event.clientY - r.top) / r.height, 0, 1));
  };
  const onShade = (event: PointerEvent<HTMLDivElement>) => fromPointer(event, (x, y) => setHsv((c) => ({ ...c, s: x, v: 1 - y })));
  const onHue = (event: PointerEvent<HTMLDivElement>) => fromPointer(event, (x) => setHsv((c) => ({ ...c, h: Math.min(359.9, x * 360) })));
  const shadeKeys = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 0.1 : 0.02;
    const move: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    const m = move[event.key];
    if (!m) return;
    event.preventDefault();
    setHsv((c) => ({ ...c, s: clamp(c.s + m[0], 0, 1), v: clamp(c.v + m[1], 0, 1) }));
  };
  const hueKeys = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 20 : 4;
    const d = event.key === "ArrowLeft" || event.key === "ArrowDown" ? -step : event.key === "ArrowRight" || event.key === "ArrowUp" ? step : 0;
    if (!d) return;
    event.preventDefault();
    setHsv((c) => ({ ...c, h: clamp(c.h + d, 0, 359.9) }));
  };
  const typeHex = (text: string) => {
    const withHash = text.startsWith("#") ? text : `#${text}`;
    setTyped(withHash.slice(0, 7));
    const read = hexToHsv(withHash);
    if (read && withHash.length === 7) setHsv(read);
  };

  return (
    <div
      ref={box}
      className={`colour-popover${closing ? " is-closing" : ""}`}
      role="dialog"
      aria-label="Add a highlight colour"
      style={{ width: WIDTH, left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          close(true);
        }
      }}
    >
      <p className="row-title">Add a highlight colour</p>
      <div
        className="colour-shade"
        role="slider"
        tabIndex={0}
        aria-label="Shade"
        aria-valuetext={hex}
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${hsvToHex({ h: hsv.h, s: 1, v: 1 })})` }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          onShade(e);
        }}
        onPointerMove={(e) => e.buttons === 1 && onShade(e)}
        onKeyDown={shadeKeys}
      >
        <span className="colour-knob" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%`, background: hex }} />
      </div>
      <div
        className="colour-hue"
        role="slider"
        tabIndex={0}
        aria-label="Hue"
        aria-valuemin={0}
        aria-valuemax={359.9}
        aria-valuenow={Math.round(hsv.h)}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          onHue(e);
        }}
        onPointerMove={(e) => e.buttons === 1 && onHue(e)}
        onKeyDown={hueKeys}
      >
        <span className="colour-knob" style={{ left: `${(hsv.h / 360) * 100}%`, top: "50%" }} />
      </div>
      <input
        className="field is-small"
        aria-label="Colour as hex"
        maxLength={7}
        value={typed ?? hex}
        onChange={(e) => typeHex(e.target.value)}
        onBlur={() => setTyped(null)}
        onKeyDown={(e) => e.key === "Enter" && add()}
      />
      <div className="colour-actions">
        <button type="button" className="pill-link" onClick={() => close(true)}>
          Cancel
        </button>
        <button ref={addRef} type="button" className="action" onClick={add}>
          Add colour
        </button>
      </div>
    </div>
  );
}
