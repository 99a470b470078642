import { expect, test } from "vitest";
import {
  captionOptions,
  choiceLabel,
  choiceSpoken,
  FOCUS_BY_KIND,
  FOCUS_LABELS,
  HIGHLIGHT_LENGTHS,
  KIND_VALUES,
  kindPlural,
  PACES,
  QUICK_CAPTIONS,
  shapeOptions,
} from "./options";

test.each([
  [HIGHLIGHT_LENGTHS, "auto", "Auto", "as long as it needs"],
  [HIGHLIGHT_LENGTHS, "90s", "1m 30s", "1m 30s"],
  [HIGHLIGHT_LENGTHS, "7m", "7m", "7m"],
  [PACES, "snappy", "Snappy ~1s", "split-second moments"],
  [PACES, "mixed", "Varied", "a mix of short and long moments"],
  [PACES, "extended", "Extended ~30s", "half-minute moments"],
])("value %#: %s reads %s, said %s", (table, value, label, spoken) => {
  expect(choiceLabel(table, value)).toBe(label);
  expect(choiceSpoken(table, value)).toBe(spoken);
});

test("every kind offers the strongest moments first and only foci that have words", () => {
  expect(Object.keys(FOCUS_BY_KIND).sort()).toEqual([...KIND_VALUES].sort());
  for (const kind of KIND_VALUES) {
    expect(FOCUS_BY_KIND[kind][0]).toBe("");
    for (const focus of FOCUS_BY_KIND[kind]) expect(Object.hasOwn(FOCUS_LABELS, focus)).toBe(true);
  }
});

test.each([
  [["9:16", "1:1", "16:9"], "phrase", ["vertical 9:16", "square 1:1", "wide 16:9"]],
  [["source", "16:9", "9:16", "1:1"], "named", ["As filmed", "Wide 16:9", "Tall 9:16", "Square"]],
  [["source", "9:16", "4:5"], "short", ["As shot", "9:16", "4:5"]],
] as const)("shapes %j in the %s wording read %j", (values, wording, labels) => {
  const options = shapeOptions(values, wording);
  expect(options.map((o) => o.value)).toEqual(values);
  expect(options.map((o) => o.label)).toEqual(labels);
});

test("the quick caption choice reads as a sentence's words and as the style's name", () => {
  expect(captionOptions(QUICK_CAPTIONS, (s) => s.phrase).map((o) => o.label)).toEqual([
    "bold captions",
    "word-pop captions",
    "plain captions",
    "no captions",
  ]);
  expect(captionOptions(QUICK_CAPTIONS, (s) => s.label).map((o) => o.label)).toEqual(["Bold", "Word pop", "Plain", "None"]);
});

test.each([
  ["holiday", "Holiday videos"],
  ["esports", "E-sports videos"],
  ["interview", "Interviews"],
] as const)("%s is offered as %s", (kind, plural) => {
  expect(kindPlural(kind)).toBe(plural);
});
