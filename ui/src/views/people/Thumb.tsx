// A found person's or animal's picture: the worker's own crop of them, or a
// small drawing of a person or an animal when there is none.

import { assetUrl } from "../../api/assets";

/** Pictures come as data URLs; a file path is served through the asset route. */
export const thumbSource = (thumb: string | null) => (!thumb ? undefined : thumb.startsWith("data:") ? thumb : assetUrl(thumb));

export function Thumb({ src, cls }: { src: string | null; cls: string }) {
  const url = thumbSource(src);
  if (url) return <img className="person-thumb" src={url} alt="" draggable={false} />;
  return (
    <span className="person-thumb is-drawn" aria-hidden="true">
      {cls === "dog" ? (
        <svg viewBox="0 0 24 24" width="22" height="22">
          <path
            d="M5 9c0-2 1-4 3-4l2 2h4l2-2c2 0 3 2 3 4v2l-2 1v4a4 4 0 0 1-4 4h-4a4 4 0 0 1-4-4v-4l-2-1V9z"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.6"
            strokeLinejoin="round"
          />
        </svg>
      ) : (
        <svg viewBox="0 0 24 24" width="22" height="22">
          <circle cx="12" cy="8" r="4" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      )}
    </span>
  );
}
