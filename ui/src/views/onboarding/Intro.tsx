// The introduction: long footage runs past, a scan line finds its moments, and
// they come out as clips, a highlight and stills. The same pictures greet a
// returning user and settle onto the projects page by themselves.

import { useEffect, useRef, useState } from "react";
import { motionMs, prefersReducedMotion } from "../../lib/motion";
import "./onboarding.css";

const PHASES = [800, 1600, 3100];
const EXPLAIN_AT = 4300;
const LAND_AT = 4500;
const HAND_OVER_MS = 850;
const SCAN_TICKS = 28;
const SCAN_TICK_MS = 46;

type IntroProps = { onDone: () => void; onSkip?: () => void; replay?: boolean };

export function Intro({ onDone, onSkip, replay = false }: IntroProps) {
  const reduced = prefersReducedMotion();
  const [phase, setPhase] = useState(reduced ? 3 : 0);
  const [explained, setExplained] = useState(reduced && !replay);
  const [scan, setScan] = useState(reduced ? SCAN_TICKS : 0);
  const done = useRef(false);

  const finish = () => {
    if (done.current) return;
    done.current = true;
    if (replay) window.dispatchEvent(new CustomEvent("orvy:landed"));
    onDone();
  };

  useEffect(() => {
    if (replay && reduced) {
      finish();
      return;
    }
    if (reduced) return;
    const timers = PHASES.map((at, i) => setTimeout(() => setPhase((p) => Math.max(p, i + 1)), at));
    timers.push(
      setTimeout(() => {
        let tick = 0;
        const scanTimer = setInterval(() => {
          tick += 1;
          setScan(tick);
          if (tick >= SCAN_TICKS) clearInterval(scanTimer);
        }, SCAN_TICK_MS);
        timers.push(scanTimer as unknown as ReturnType<typeof setTimeout>);
      }, PHASES[1]),
    );
    if (replay) timers.push(setTimeout(finish, LAND_AT));
    else timers.push(setTimeout(() => setExplained(true), EXPLAIN_AT));
    return () => timers.forEach((t) => clearTimeout(t));
    // The timeline plays once, from when the introduction appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A press or a key before the explanation jumps to it (or lands a replay).
  useEffect(() => {
    if (explained && !replay) return;
    const jump = (event: Event) => {
      if (event instanceof KeyboardEvent && ["Tab", "Shift"].includes(event.key)) return;
      if (replay) {
        finish();
        return;
      }
      setPhase((p) => Math.max(p, 3));
      setScan(SCAN_TICKS);
      setExplained(true);
    };
    window.addEventListener("pointerdown", jump);
    window.addEventListener("keydown", jump);
    return () => {
      window.removeEventListener("pointerdown", jump);
      window.removeEventListener("keydown", jump);
    };
    // finish lands once, guarded by its ref; the listeners follow only the phase.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [explained, replay]);

  const setUp = () => {
    setPhase(4);
    setTimeout(() => {
      setPhase(5);
      onDone();
    }, motionMs(HAND_OVER_MS));
  };

  return (
    <section className={`intro is-phase-${phase}${replay ? " is-replay" : ""}`} aria-label="Welcome to Orvy">
      <div className="intro-art" aria-hidden="true">
        <div className="intro-strip">
          <img src="/onboarding/cut.webp" alt="" />
          <img src="/onboarding/cut.webp" alt="" />
          <img src="/onboarding/cut.webp" alt="" />
          <span className="intro-scan" style={{ left: `${(scan / SCAN_TICKS) * 100}%` }} />
        </div>
        <div className="intro-out">
          <img className="intro-clip" src="/onboarding/clip-1.webp" alt="" />
          <img className="intro-clip" src="/onboarding/clip-2.webp" alt="" />
          <img className="intro-clip" src="/onboarding/clip-3.webp" alt="" />
          <img className="intro-still" src="/onboarding/still.webp" alt="" />
        </div>
      </div>
      {explained && !replay && (
        <div className="intro-text">
          <p className="label">Welcome to Orvy</p>
          <h1 className="display-lg">Long footage in. The moments out.</h1>
          <p className="intro-lead">
            Drop in a long video. Orvy finds the moments worth keeping and saves what you make to an Orvy folder with your
            videos.
          </p>
          <ol className="intro-steps">
            <li>
              <b>1 Set up:</b> Say what to find and what to make.
            </li>
            <li>
              <b>2 Keep:</b> Orvy shows its picks and you keep the best.
            </li>
            <li>
              <b>3 Made:</b> Clips, a highlight and stills, ready to post.
            </li>
          </ol>
          <div className="intro-buttons">
            <button type="button" className="button is-primary" onClick={setUp} disabled={phase >= 4} autoFocus>
              Set up Orvy
            </button>
            <span className="label">About forty seconds</span>
            {onSkip && (
              <button type="button" className="pill-link" onClick={onSkip}>
                Skip setup
              </button>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
