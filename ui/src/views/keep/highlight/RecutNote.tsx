// The end of making the highlight again, told on the Keep face the user went
// to meanwhile: made, with the way to Made, or why it could not be made.

import { AlarmLine } from "../../../components/AlarmLine";
import { seenRecut, useRecut } from "../../../stores/recut";

export function RecutNote({ fileHash, onSeeMade, className = "note-line" }: { fileHash: string; onSeeMade: () => void; className?: string }) {
  const recut = useRecut(fileHash);
  if (!recut || recut.running) return null;
  if (recut.error)
    return (
      <AlarmLine className={className} onDismiss={() => seenRecut(fileHash)}>
        {recut.error}
      </AlarmLine>
    );
  if (!recut.made) return null;
  return (
    <p className={className} role="status">
      The highlight is made again.{" "}
      <button
        type="button"
        className="pill-link"
        onClick={() => {
          seenRecut(fileHash);
          onSeeMade();
        }}
      >
        See Made →
      </button>{" "}
      <button type="button" className="pill-link" onClick={() => seenRecut(fileHash)}>
        OK
      </button>
    </p>
  );
}
