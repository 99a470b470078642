// Starting a video as users expect, in Orvy's own web view too.

/**
 * Starts the video. Called while the press that asked for it is still being
 * handled, the web view counts it as the user's and lets it play with sound
 * from then on; where sound is refused all the same, the video plays without
 * it rather than standing still on its first frame.
 */
export async function playOrMute(video: HTMLVideoElement): Promise<void> {
  try {
    await video.play();
  } catch (failure) {
    if ((failure as DOMException | null)?.name !== "NotAllowedError") return;
    video.muted = true;
    await video.play().catch(() => {});
  }
}
