// What changed in each version, as the what's-new dialog tells it, and the
// rule that decides what a user who updated is shown once.

export const VERSION = "0.3.8";

export type NewsItem = { heading: string; body: string; art?: string };
export type NewsEntry = { version: string; title: string; intro: string; items: NewsItem[]; outro: string };

export const NEWS: Record<string, NewsEntry> = {
  "0.2.0": {
    version: "0.2.0",
    title: "Orvy One",
    intro: "One window for everything Orvy makes.",
    items: [
      { heading: "Three steps", body: "Set up, Keep and Made: say what to find, keep what Orvy picks, and take what it made.", art: "steps" },
      { heading: "Clips to post", body: "Orvy finds the stretches of a talk worth posting and cuts them as tall clips with captions.", art: "clips" },
      { heading: "Faster first look", body: "A preview plays while Orvy is still reading the video.", art: "fast" },
    ],
    outro: "Drop in a long video to try it.",
  },
  "0.2.1": {
    version: "0.2.1",
    title: "Post from Orvy",
    intro: "Clips can go straight to where they are watched.",
    items: [
      { heading: "Connect your accounts", body: "Link YouTube, TikTok, Instagram, Facebook and LinkedIn once in Settings.", art: "post" },
      { heading: "One caption, five places", body: "Write a caption once and Orvy fits it to each platform.", art: "words" },
    ],
    outro: "Nothing is posted until you press Post.",
  },
  "0.2.2": {
    version: "0.2.2",
    title: "Orvy in Claude",
    intro: "Ask Claude to work with your videos.",
    items: [
      { heading: "Use Orvy from Claude", body: "Connect in Settings, then ask Claude to find clips in your latest video and write their captions.", art: "claude" },
    ],
    outro: "Claude never posts anything for you.",
  },
  "0.3.0": {
    version: "0.3.0",
    title: "A new Orvy",
    intro: "Set up is now one sentence you can change word by word.",
    items: [
      { heading: "Say it in a sentence", body: "Every underlined word is a choice: what to make, how long, which captions.", art: "sentence" },
      { heading: "Keep what you like", body: "Orvy shows its picks side by side; keep the best and drop the rest.", art: "keep" },
      { heading: "Your library", body: "Everything Orvy made, in one place, by day.", art: "library" },
      { heading: "Collections", body: "Group projects that belong together.", art: "collections" },
    ],
    outro: "Your projects and settings came with you.",
  },
  "0.3.2": {
    version: "0.3.2",
    title: "Your brand, more than once",
    intro: "Keep a brand kit for each show or client.",
    items: [
      { heading: "Brand kits", body: "Logo, caption colour and end card, saved as a kit and picked per project.", art: "kits" },
      { heading: "Your own colours", body: "Pick any colour for the word being said.", art: "colour" },
    ],
    outro: "Your first kit is the one you had.",
  },
  "0.3.7": {
    version: "0.3.7",
    title: "Clearer when something goes wrong",
    intro: "When Orvy can't finish, it now says why and what to try.",
    items: [
      { heading: "Plain words", body: "Failures say what happened in a sentence, with the cause in brackets." },
      { heading: "Report a problem", body: "Write to us from Settings; Orvy adds its last errors, never your video." },
    ],
    outro: "Thank you for every report.",
  },
  "0.3.8": {
    version: "0.3.8",
    title: "Highlights that make themselves",
    intro: "Point Orvy at a folder and new footage turns into highlights while Orvy is open.",
    items: [
      { heading: "Watch a folder", body: "Choose a folder in Settings; each new video in it is made into a highlight.", art: "auto" },
      { heading: "Auto pace and length", body: "Orvy picks how long the highlight runs and how long each moment stays.", art: "highlight" },
      { heading: "Pick a clip's cover", body: "Choose the frame that shows before a clip plays.", art: "clips" },
      { heading: "Cut the ums", body: "Ums and long pauses leave the clips Orvy finds; any of them can be put back.", art: "words" },
      { heading: "Music on the beat", body: "Cuts in a highlight land on the beat of its music.", art: "fast" },
      { heading: "A calendar for Post", body: "See what went out, and where, day by day.", art: "post" },
    ],
    outro: "Everything else works as it did.",
  },
};

/** Compares two version texts part by part; a missing part counts as -1. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".").map(Number);
  const pb = b.split(".").map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? -1;
    const y = pb[i] ?? -1;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export type NewsDecision = null | "mark" | { show: NewsEntry };

/** What a user who starts this version is shown: nothing, a silent mark as seen, or one merged entry. */
export function decideNews(current: string, settings: { seenVersion?: unknown; onboarded?: unknown } | null): NewsDecision {
  if (!settings || settings.seenVersion === current || settings.onboarded !== true) return null;
  const seen = typeof settings.seenVersion === "string" ? settings.seenVersion : "";
  const newer = Object.values(NEWS)
    .filter((e) => compareVersions(e.version, seen) > 0 && compareVersions(e.version, current) <= 0)
    .sort((a, b) => compareVersions(a.version, b.version));
  if (newer.length === 0) return "mark";
  const oldest = newer[0];
  return {
    show: { version: current, title: oldest.title, intro: oldest.intro, outro: oldest.outro, items: newer.flatMap((e) => e.items) },
  };
}
