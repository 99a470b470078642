// Writing to the makers from any place: a problem or an idea, an address for a
// reply, and for a problem the interface's last recorded errors.

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { recentErrors } from "../../api/errors";
import { useShortcuts } from "../../lib/keys";
import { motionMs } from "../../lib/motion";
import { errorText } from "../../lib/texts";

export const CONTACT = "hello@orvy.app";
const CLOSE_MS = 200;
const MAX_MESSAGE = 3000;

type Kind = "problem" | "idea";

const addressShaped = (email: string) => {
  const address = email.trim();
  return address === "" || /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address);
};

/** Whether a report can go: three characters of message, and an empty or address-shaped e-mail. */
export function canSend(message: string, email: string): boolean {
  return message.trim().length >= 3 && addressShaped(email);
}

/** Why Send waits, or null when it need not. */
export function sendWaits(message: string, email: string): string | null {
  if (!addressShaped(email)) return "Send waits for a whole email address, like name@example.org, or for none.";
  if (message.trim().length < 3) return "Send waits for a few words about what happened.";
  return null;
}

/** The line that says what is sent. */
export function disclosure(email: string, errorCount: number): string {
  let text = "Sends your words";
  if (email.trim()) text += ", your address";
  text += ", your Orvy's version";
  if (errorCount === 1) text += " and its last error";
  else if (errorCount > 1) text += ` and its last ${errorCount} errors`;
  return `${text}. Never your video.`;
}

export type ReportProps = { where: string; ai: "off" | "own key"; onClose: () => void };

export function Report({ where, ai, onClose }: ReportProps) {
  const [kind, setKind] = useState<Kind>("problem");
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState("");
  const [include, setInclude] = useState(true);
  const [details, setDetails] = useState(false);
  const [state, setState] = useState<"writing" | "sending" | "sent">("writing");
  const [error, setError] = useState<string | null>(null);
  const [about, setAbout] = useState<{ version?: string; os?: string; arch?: string } | null>(null);
  const [closing, setClosing] = useState(false);
  const [errors] = useState(recentErrors);
  const box = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    box.current?.focus();
    api.aboutThisOrvy().then(setAbout, () => setAbout(null));
  }, []);

  const sentErrors = kind === "problem" && include ? errors : [];
  const close = () => {
    if (state === "sending" || closing) return;
    setClosing(true);
    setTimeout(onClose, motionMs(CLOSE_MS));
  };

  useShortcuts("Report a problem", [{ key: "escape", does: "close the report", run: close, whileTyping: true }], true);

  const send = async () => {
    if (!canSend(message, email) || state === "sending") return;
    setState("sending");
    setError(null);
    try {
      await api.reportProblem({ kind, message: message.trim(), email: email.trim(), place: where, ai, errors: sentErrors });
      setState("sent");
    } catch (failure) {
      setState("writing");
      setError(`${errorText(failure)} You can also write to ${CONTACT}.`);
    }
  };

  return (
    <div className={`veil is-blurred${closing ? " is-closing" : ""}`} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="report" role="dialog" aria-modal="true" aria-label="Report a problem" aria-describedby="report-title">
        {state === "sent" ? (
          <>
            <h2 id="report-title" className="display-sm">
              Report sent
            </h2>
            <p>Sent. Thank you.</p>
            <p className="report-muted">
              {email.trim() ? `A person reads every one. If we need to ask anything, we'll write to ${email.trim()}.` : "A person reads every one."}
            </p>
            <div className="report-buttons">
              <button type="button" className="button is-primary" onClick={close} autoFocus>
                Done
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="label">To Orvy · from {where}</p>
            <h2 id="report-title" className="display-sm">
              {kind === "problem" ? "What went wrong?" : "What would be better?"}
            </h2>
            <div className="choice-row" role="group" aria-label="Report a problem">
              <button type="button" className="choice" aria-pressed={kind === "problem"} onClick={() => setKind("problem")}>
                A problem
              </button>
              <button type="button" className="choice" aria-pressed={kind === "idea"} onClick={() => setKind("idea")}>
                An idea
              </button>
            </div>
            <textarea
              ref={box}
              className="field"
              rows={5}
              maxLength={MAX_MESSAGE}
              aria-label={kind === "problem" ? "What went wrong" : "Your idea"}
              placeholder={
                kind === "problem"
                  ? "What you did, what you expected, and what happened instead."
                  : "What you were trying to do, and what would have made it easier."
              }
              value={message}
              onChange={(e) => setMessage(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  void send();
                }
              }}
            />
            <input
              className="field"
              type="email"
              aria-label="Your email address, if you'd like a reply"
              placeholder="Your email, if you'd like a reply"
              value={email}
              aria-invalid={!canSend("abc", email) || undefined}
              aria-describedby={!canSend("abc", email) ? "report-email-note" : undefined}
              onChange={(e) => setEmail(e.target.value)}
            />
            {!canSend("abc", email) && (
              <p id="report-email-note" className="report-muted is-alarm">
                {sendWaits("abc", email)}
              </p>
            )}
            <p className="report-muted">
              {disclosure(email, sentErrors.length)}{" "}
              <button type="button" className="link" aria-expanded={details} onClick={() => setDetails(!details)}>
                {details ? "Hide" : "See it"}
              </button>
            </p>
            {details && (
              <div className="report-details">
                <p className="label">
                  Orvy {about?.version ?? "…"} · {about?.os ?? "…"} {about?.arch ?? "…"} · AI {ai} · on {where}
                </p>
                {kind === "problem" && errors.length > 0 && (
                  <>
                    <label className="check">
                      <input type="checkbox" checked={include} onChange={(e) => setInclude(e.target.checked)} />
                      Include what Orvy last tripped on
                    </label>
                    <ul className="report-errors" data-selectable>
                      {errors.map((e, i) => (
                        <li key={i}>· {e}</li>
                      ))}
                    </ul>
                  </>
                )}
                <p className="report-muted">No video, frames, transcript or file names. Kept 180 days.</p>
              </div>
            )}
            {error && (
              <p className="is-alarm" role="alert">
                {error}
              </p>
            )}
            <div className="report-buttons">
              <button type="button" className="button" onClick={close} disabled={state === "sending"}>
                Cancel
              </button>
              <button
                type="button"
                className="button is-primary"
                onClick={() => void send()}
                disabled={!canSend(message, email) || state === "sending"}
                title={sendWaits(message, email) ?? undefined}
              >
                {state === "sending" ? "Sending…" : "Send to Orvy"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
