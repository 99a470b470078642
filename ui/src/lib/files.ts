// Which files the interface offers and accepts.

export const VIDEO_EXTENSIONS = ["mp4", "mov", "mkv", "avi", "m4v", "mts", "m2ts", "webm", "insv", "lrv"];
export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp"];
export const MUSIC_EXTENSIONS = ["mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"];

/** The video formats named to users. */
export const VIDEO_FORMATS_NAMED = ["MP4", "MOV", "MKV", "AVI", "M4V", "MTS", "WEBM"];

/** True when the path ends in a video extension (any case). */
export function isVideoPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (dot < slash) return false;
  return VIDEO_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}
