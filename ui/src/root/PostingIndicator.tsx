// The shell's posting status: while the queue posts, a round button ringed by
// the upload's progress; afterwards the queue's notice until it is cleared.
// Either opens Post for the project of the task.

import { shortName } from "../lib/postTexts";
import { clearNotice, currentTask, useQueue } from "../stores/postQueue";

const RING = 2 * Math.PI * 9;

export function PostingIndicator({ onOpen }: { onOpen: (fileHash: string, sourcePath: string) => void }) {
  const queue = useQueue();
  const task = currentTask(queue);
  if (task) {
    const fraction = task.fraction ?? 0;
    const shown = task.fraction === null || task.fraction <= 0 ? 0.08 : fraction;
    const tail = task.processing ? ", getting it ready" : task.fraction !== null && task.fraction > 0 ? `, ${Math.round(fraction * 100)}%` : "";
    const text = `Posting ${task.name} to ${shortName(task.key)}${tail}. Open Post.`;
    return (
      <button type="button" className="posting-indicator" title={text} aria-label={text} onClick={() => onOpen(task.target.fileHash, task.source)}>
        <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
          <circle cx="12" cy="12" r="9" className="posting-ring-track" />
          <circle cx="12" cy="12" r="9" className="posting-ring" strokeDasharray={RING} strokeDashoffset={RING * (1 - shown)} transform="rotate(-90 12 12)" />
        </svg>
        <span className="label posting-indicator-text">{text}</span>
      </button>
    );
  }
  const notice = queue.notice;
  if (!notice) return null;
  return (
    <button
      type="button"
      className={`posting-indicator is-notice${notice.failed ? " is-failed" : ""}`}
      role="status"
      title={notice.text}
      onClick={() => {
        clearNotice();
        onOpen(notice.fileHash, notice.source);
      }}
    >
      <span aria-hidden="true" className="posting-sign">
        {notice.failed ? "⚠" : "✓"}
      </span>
      <span className="posting-indicator-text">{notice.text}</span>
    </button>
  );
}
