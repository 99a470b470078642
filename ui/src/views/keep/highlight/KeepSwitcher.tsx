// The switcher "What Keep is about": Clips, Highlight and Stills, each with
// its subtitle.

import { SegmentedControl } from "../../../components/SlidingChoice";
import type { KeepChoice, KeepPart } from "./switcher";

export function KeepSwitcher({ choices, value, onChange }: { choices: KeepChoice[]; value: KeepPart; onChange: (part: KeepPart) => void }) {
  if (choices.length < 2) return null;
  return (
    <SegmentedControl
      label="What Keep is about"
      value={value}
      onChange={onChange}
      options={choices.map((c) => ({
        value: c.key,
        label: (
          <span className="hl-switch">
            <span>{c.label}</span>
            <span className="hl-switch-sub">{c.sub}</span>
          </span>
        ),
      }))}
    />
  );
}
