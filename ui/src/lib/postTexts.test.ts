import { describe, expect, it } from "vitest";
import {
  DESTINATIONS,
  defaultCaption,
  deletable,
  destinationText,
  hasOwnText,
  namesText,
  scheduleText,
  setOwnText,
  setSharedText,
  sharedText,
  tagButtons,
  tightestLimit,
  toggleTag,
  type PostWords,
} from "./postTexts";
import { readDestinations } from "../stores/publishing";

describe("destinations", () => {
  it.each([
    ["tiktok", "TikTok", "TikTok", "Caption", 2200, true],
    ["shorts", "YouTube Shorts", "Shorts", "Title", 100, true],
    ["reels", "Instagram Reels", "Reels", "Caption", 2200, true],
    ["facebook", "Facebook Reels", "Facebook", "Description", 2200, true],
    ["linkedin", "LinkedIn", "LinkedIn", "Post", 3000, true],
    ["x", "X", "X", "Post", 280, false],
  ])("%s is %s (%s), its %s takes %i, available %s", (key, name, short, field, limit, available) => {
    expect(DESTINATIONS.find((d) => d.key === key)).toMatchObject({ name, short, field, limit, available });
  });

  it("are listed in table order", () => {
    expect(DESTINATIONS.map((d) => d.key)).toEqual(["tiktok", "shorts", "reels", "facebook", "linkedin", "x"]);
  });

  it.each([
    ['["x","reels","nope"]', ["reels"]],
    ['["linkedin","tiktok"]', ["tiktok", "linkedin"]],
    ["[]", []],
    [null, ["tiktok", "shorts", "reels"]],
    ["not json", ["tiktok", "shorts", "reels"]],
    ['{"a":1}', ["tiktok", "shorts", "reels"]],
  ])("stored %s reads back as %j", (stored, keys) => {
    expect(readDestinations(stored)).toEqual(keys);
  });
});

describe("per-destination words", () => {
  const r = (to: string[], text: Record<string, string> = {}): PostWords => ({ to, text });

  it.each([
    ["the shared caption when set", r(["tiktok"], { all: "Hi", tiktok: "T" }), "Hi"],
    ["an empty shared caption is still set", r(["tiktok"], { all: "", tiktok: "T" }), ""],
    ["else the first own words of a chosen destination", r(["reels", "facebook"], { facebook: "F", linkedin: "L" }), "F"],
    ["else own words of any destination in table order", r(["tiktok"], { linkedin: "L", facebook: "F" }), "F"],
    ["else the fallback", r(["tiktok"]), "Default"],
  ])("shared text: %s", (_what, record, expected) => {
    expect(sharedText(record, "Default")).toBe(expected);
  });

  it.each([
    ["own words win", r(["shorts"], { all: "A #b", shorts: "Mine #x" }), "shorts", "Mine #x"],
    ["Shorts drops hashtags of the shared caption", r(["shorts"], { all: "Big  day #fun #work" }), "shorts", "Big day"],
    ["a caption that is a single hashtag stays on Shorts", r(["shorts"], { all: "#fun" }), "shorts", "#fun"],
    ["a '#' inside a word is no hashtag", r(["shorts"], { all: "C# is #cool" }), "shorts", "C# is"],
    ["other destinations keep hashtags", r(["tiktok"], { all: "Big day #fun" }), "tiktok", "Big day #fun"],
    ["the fallback when nothing is written", r(["tiktok"]), "tiktok", "Default"],
  ])("destination text: %s", (_what, record, key, expected) => {
    expect(destinationText(record, key, "Default")).toBe(expected);
  });

  it("editing the shared caption keeps a destination's own words and moves words that equalled it", () => {
    let record = r(["tiktok", "reels", "linkedin"]);
    record = setOwnText(record, "tiktok", "TikTok words", "Default");
    expect(record.text).toEqual({ all: "Default", tiktok: "TikTok words" });
    record = { ...record, text: { ...record.text, reels: "Default" } };
    expect(hasOwnText(record, "reels", "Default")).toBe(false);
    record = setSharedText(record, "New caption", "Default");
    expect(record.text).toEqual({ all: "New caption", tiktok: "TikTok words" });
    expect(destinationText(record, "tiktok", "Default")).toBe("TikTok words");
    expect(destinationText(record, "reels", "Default")).toBe("New caption");
    expect(hasOwnText(record, "tiktok", "Default")).toBe(true);
    record = setOwnText(record, "tiktok", null, "Default");
    expect(record.text).toEqual({ all: "New caption" });
  });

  it("the shared caption is kept when it was never written", () => {
    const record = setOwnText(r(["linkedin"]), "linkedin", "Only here", "Lead");
    expect(sharedText(record, "Other")).toBe("Lead");
  });
});

describe("tightest limit", () => {
  it.each([
    ["TikTok and Shorts", ["tiktok", "shorts"], {}, { at: 100, name: "Shorts title" }],
    ["TikTok alone", ["tiktok"], {}, { at: 2200, name: null }],
    ["TikTok and Reels tie", ["tiktok", "reels"], {}, { at: 2200, name: null }],
    ["Facebook and LinkedIn", ["facebook", "linkedin"], {}, { at: 2200, name: "Facebook description" }],
    ["Shorts with own words leaves TikTok's", ["tiktok", "shorts"], { all: "a", shorts: "b" }, { at: 2200, name: null }],
    ["Shorts, Reels and X", ["shorts", "reels", "x"], {}, { at: 100, name: "Shorts title" }],
    ["nothing chosen", [], {}, null],
    ["every destination with own words", ["linkedin"], { all: "a", linkedin: "b" }, null],
  ])("%s", (_what, to, text, expected) => {
    expect(tightestLimit({ to, text }, "Default")).toEqual(expected);
  });
});

describe("default caption", () => {
  it.each([
    ["the title", { title: "The big reveal" }, "", "The big reveal"],
    ["a title of parts joined by _ becomes words", { title: "big_reveal" }, "", "Big reveal"],
    ["a title of parts joined by - becomes words", { title: "late-night-talk" }, "", "Late night talk"],
    ["whole sentences within 100 characters", { said: "  It works.  Really   it does!  And this third sentence would take the caption past one hundred characters." }, "", "It works. Really it does!"],
    ["a quoted sentence ends after its quote", { said: 'She said "go." Then left.' }, "", 'She said "go." Then left.'],
    [
      "a long first sentence is cut at a word, dropping a trailing comma",
      { said: "One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen, seventeen eighteen" },
      "",
      "One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen",
    ],
    ["the clip's name when nothing was said", { said: "  ", startS: 12.4 }, "", "A moment at 0:12"],
    ["saved tags after a blank line", { title: "Hello" }, " #a #b ", "Hello\n\n#a #b"],
  ])("%s", (_what, clip, tags, expected) => {
    expect(defaultCaption(clip, tags)).toBe(expected);
  });
});

describe("tags", () => {
  it("only the hashtags of the saved tags, then the kind's suggestions, become buttons", () => {
    expect(tagButtons("#cats plain #dogs #cats", "advice")).toEqual(["#cats", "#dogs", "#advice", "#tips"]);
    expect(tagButtons("", "story")).toEqual(["#storytime"]);
    expect(tagButtons("", null)).toEqual([]);
  });

  it.each([
    ["adds at the end, trimmed", "Hello  ", "#a", "Hello #a"],
    ["removes a whole word", "Hello #a there", "#a", "Hello there"],
    ["a longer tag is not the tag", "Hello #ab", "#a", "Hello #ab #a"],
    ["into an empty caption", "", "#a", "#a"],
  ])("toggle: %s", (_what, caption, tag, expected) => {
    expect(toggleTag(caption, tag)).toBe(expected);
  });
});

describe("schedule text", () => {
  const now = new Date(2026, 11, 15, 10, 0); // Tue 15 Dec 2026, 10:00 local
  const at = (days: number, h: number, m = 0) => new Date(2026, 11, 15 + days, h, m).toISOString();
  it.each([
    [at(0, 18, 5), "Tonight 6:05pm"],
    [at(0, 16, 59), "Today 4:59pm"],
    [at(0, 12), "Today 12pm"],
    [at(1, 9), "Tomorrow 9am"],
    [at(1, 0, 30), "Tomorrow 12:30am"],
    [at(-1, 9), "Yesterday 9am"],
    [at(3, 15), "Fri 18 Dec 3pm"],
    [at(17, 8, 15), "Fri 1 Jan 8:15am"],
    ["", "Not set"],
    ["tomorrow", "Not set"],
    [null, "Not set"],
  ])("%s reads %s", (time, expected) => {
    expect(scheduleText(time, now)).toBe(expected);
  });
});

describe("small texts", () => {
  it.each([
    [["Shorts"], "Shorts"],
    [["Shorts", "Reels"], "Shorts and Reels"],
    [["Shorts", "Reels", "Shorts", "LinkedIn"], "Shorts, Reels and LinkedIn"],
    [[], ""],
  ])("names %j read %s", (names, expected) => {
    expect(namesText(names)).toBe(expected);
  });

  it.each([
    ["https://www.linkedin.com/feed/update/urn:li:share:1/", "linkedin", true],
    ["https://www.facebook.com/reel/123", "facebook", true],
    ["https://www.instagram.com/reel/C0abc/", "reels", false],
    ["https://www.facebook.com/reel/123", "reels", false],
    ["https://www.youtube.com/shorts/abc", "shorts", false],
    ["https://www.linkedin.com/feed/", "linkedin", false],
    ["not an address", "linkedin", false],
    [null, "facebook", false],
  ])("%s posted to %s can be deleted: %s", (url, key, expected) => {
    expect(deletable(url, key)).toBe(expected);
  });
});
