import type { ReactNode } from "react";

/** A sentence of something that went wrong, announced to screen readers, with a Dismiss button after it. */
export function AlarmLine({ className, onDismiss, children }: { className?: string; onDismiss: () => void; children: ReactNode }) {
  return (
    <p className={className ? `${className} is-alarm` : "is-alarm"} role="alert">
      {children}{" "}
      <button type="button" className="pill-link" onClick={onDismiss}>
        Dismiss
      </button>
    </p>
  );
}
