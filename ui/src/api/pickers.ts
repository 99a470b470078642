// The native open dialog, for the few kinds of file the interface asks for.

import { openDialog } from "../host";
import { IMAGE_EXTENSIONS, MUSIC_EXTENSIONS, VIDEO_EXTENSIONS } from "../lib/files";
import { errorText } from "../lib/texts";

function onePath(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer || null;
}

/** Several videos; cancelling gives []. */
export async function pickVideos(): Promise<string[]> {
  const answer = await openDialog({
    multiple: true,
    directory: false,
    filters: [{ name: "Video", extensions: VIDEO_EXTENSIONS }],
  });
  if (Array.isArray(answer)) return answer;
  return answer ? [answer] : [];
}

/** A folder, opening at the current one when given; cancelling gives null. */
export async function pickFolder(current?: string | null): Promise<string | null> {
  return onePath(
    await openDialog({ multiple: false, directory: true, defaultPath: current ? current : undefined }),
  );
}

/** A picture (png, jpg, jpeg, webp) or null. */
export async function pickImage(): Promise<string | null> {
  return onePath(
    await openDialog({ multiple: false, directory: false, filters: [{ name: "Image", extensions: IMAGE_EXTENSIONS }] }),
  );
}

/** A music file or null. */
export async function pickMusic(): Promise<string | null> {
  return onePath(
    await openDialog({ multiple: false, directory: false, filters: [{ name: "Music", extensions: MUSIC_EXTENSIONS }] }),
  );
}

/**
 * Asks `pick` for a path. Where no dialog can be shown, the refusal's text goes
 * to `noChooser` (the place then offers a path field) and the answer is null,
 * as it is when the user cancels.
 */
export async function pickOrSay(
  pick: () => Promise<string | null>,
  noChooser: (text: string) => void,
): Promise<string | null> {
  try {
    return await pick();
  } catch (failure) {
    noChooser(errorText(failure));
    return null;
  }
}
