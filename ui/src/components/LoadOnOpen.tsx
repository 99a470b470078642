// Places and faces whose code is fetched the first time they open, so the
// first screen carries only its own code. While a place's code is on its way
// the region stays quiet (an empty block the size of the place); when the
// fetch fails, one sentence says so with a way to try again.

import { useEffect, useState, type ComponentType } from "react";

/** How the stand-in sits while the code loads: filling a place, or over the page like a dialog. */
export type StandIn = "place" | "face" | "page" | "overlay";

type Loaded<P> = ComponentType<P>;

export type OnOpen<P> = ComponentType<P> & {
  /** Starts the fetch without showing anything; a failure is left for the next open. */
  preload: () => void;
};

export const LOAD_FAILED_TEXT = "This part of Orvy didn't load.";

/**
 * A component that renders `load()`'s component once its code has arrived.
 * The fetch starts on first render; a finished fetch is remembered, so later
 * opens render at once. A failed fetch is forgotten, so "Try again" fetches anew.
 * `close` names the prop that dismisses an overlay, offered beside the retry.
 */
export function onOpen<P extends object>(
  load: () => Promise<Loaded<P>>,
  standIn: StandIn = "place",
  close?: (props: P) => (() => void) | undefined,
): OnOpen<P> {
  let loaded: Loaded<P> | null = null;
  let pending: Promise<Loaded<P>> | null = null;
  const fetchCode = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (failure) => {
        pending = null;
        throw failure;
      },
    ));

  function LoadedOnOpen(props: P) {
    const [shown, setShown] = useState<{ component: Loaded<P> | null; failed: boolean }>(() => ({ component: loaded, failed: false }));
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
      if (shown.component) return;
      let live = true;
      fetchCode().then(
        (component) => live && setShown({ component, failed: false }),
        () => live && setShown({ component: null, failed: true }),
      );
      return () => {
        live = false;
      };
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [attempt]);
    if (shown.component) {
      const Component = shown.component;
      return <Component {...props} />;
    }
    if (shown.failed)
      return (
        <LoadFailed
          standIn={standIn}
          onRetry={() => {
            setShown({ component: null, failed: false });
            setAttempt((n) => n + 1);
          }}
          onClose={close?.(props)}
        />
      );
    // Overlays open over a page that is already there: nothing to hold.
    if (standIn === "overlay") return null;
    return <div className={`loading-stand-in is-${standIn}`} aria-busy="true" />;
  }
  const component = LoadedOnOpen as OnOpen<P>;
  component.preload = () => void fetchCode().catch(() => {});
  return component;
}

function LoadFailed({ standIn, onRetry, onClose }: { standIn: StandIn; onRetry: () => void; onClose?: () => void }) {
  const body = (
    <div className={`load-failed is-${standIn}`} role="alert">
      <p>{LOAD_FAILED_TEXT}</p>
      <div className="load-failed-actions">
        <button type="button" className="button is-primary" onClick={onRetry}>
          Try again
        </button>
        {onClose && (
          <button type="button" className="button" onClick={onClose}>
            Close
          </button>
        )}
      </div>
    </div>
  );
  return standIn === "overlay" ? <div className="veil">{body}</div> : body;
}
