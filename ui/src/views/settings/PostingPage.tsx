// The Posting page: one row per destination with its account (connect,
// cancel, disconnect), the switch that puts it among the destinations new
// clips post to, and the user's tags.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import { SaidText } from "../../components/SaidText";
import { Switch } from "../../components/Switch";
import { errorText } from "../../lib/texts";
import {
  DESTINATIONS,
  openPlatforms,
  canConnectNow,
  NO_CONNECTING_TEXT,
  PLATFORM_NAMES,
  PLATFORM_OF,
  saveDestinations,
  savedDestinations,
  savedTags,
  saveTags,
  usable,
  type Destination,
} from "../../stores/publishing";
import type { Connection } from "../../api/answers";
import { Row } from "./rows";

const CONNECTABLE_NOTES: Record<string, string> = {
  tiktok: "Sends clips to your TikTok drafts, to finish in the app",
  reels: "Needs a professional account linked to a Facebook Page",
  facebook: "Needs a Facebook Page you manage",
};

const dayAndMonth = (ms: number) => new Date(ms).toLocaleDateString("en-GB", { day: "numeric", month: "long" });

/** Tells every view that shows accounts to ask for them again. */
const socialChanged = () => window.dispatchEvent(new CustomEvent("orvy:social-changed"));

/** The connections, asked on showing and again whenever an account is connected or disconnected. */
export function useConnections(): Connection[] {
  const [connections, setConnections] = useState<Connection[]>([]);
  useEffect(() => {
    let live = true;
    const load = () =>
      api.socialConnections().then(
        (list: unknown) => live && setConnections(Array.isArray(list) ? list : []),
        () => {},
      );
    void load();
    window.addEventListener("orvy:social-changed", load);
    return () => {
      live = false;
      window.removeEventListener("orvy:social-changed", load);
    };
  }, []);
  return connections;
}

export function PostingPage({ connections }: { connections: Connection[] }) {
  const [open, setOpen] = useState<string[] | null>(null);
  const [chosen, setChosen] = useState(savedDestinations);
  const [tags, setTags] = useState(savedTags);
  useEffect(() => {
    let live = true;
    void openPlatforms().then((list) => live && setOpen(list));
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      {open !== null && !canConnectNow(open, connections) && (
        <p className="posting-by-hand" role="note">
          {NO_CONNECTING_TEXT}
        </p>
      )}
      {DESTINATIONS.map((d, i) => (
        <DestinationRow
          key={d.key}
          destination={d}
          heading={i === 0 ? "The switch sets where new clips post" : undefined}
          connection={connections.find((c) => c.platform === PLATFORM_OF[d.key]) ?? null}
          open={open ?? []}
          chosen={chosen.includes(d.key as never)}
          choose={(on) => setChosen(saveDestinations(on ? [...chosen, d.key] : chosen.filter((k) => k !== d.key)))}
        />
      ))}
      <Row heading="Tags" title="Your tags" note="Offered on every caption in Post.">
        <input
          className="field"
          aria-label="Your tags"
          placeholder="#podcast #yourshow"
          value={tags}
          onChange={(e) => {
            setTags(e.target.value);
            saveTags(e.target.value);
          }}
        />
      </Row>
    </>
  );
}

type RowProps = {
  destination: Destination;
  heading?: string;
  connection: Connection | null;
  open: string[];
  chosen: boolean;
  choose: (on: boolean) => void;
};

function DestinationRow({ destination: d, heading, connection, open, chosen, choose }: RowProps) {
  const platform = PLATFORM_OF[d.key];
  const [busy, setBusy] = useState<"connecting" | "cancelling" | "disconnecting" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const connectable = !!platform && (open.includes(platform) || connection !== null);
  const live = connection !== null && usable(connection);
  const expired = connection !== null && !live;

  const connect = async () => {
    if (!platform) return;
    setError(null);
    setBusy("connecting");
    try {
      await api.connectPlatform(platform);
      socialChanged();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };
  const cancel = async () => {
    setBusy("cancelling");
    await api.cancelConnect().catch((failure: unknown) => setError(errorText(failure)));
  };
  const disconnect = async () => {
    if (!platform) return;
    setError(null);
    setBusy("disconnecting");
    try {
      await api.disconnectPlatform(platform);
      socialChanged();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  let note: React.ReactNode;
  let alarm = false;
  if (error) {
    note = <SaidText text={error} />;
    alarm = true;
  } else if (!d.available) note = "Not yet available";
  else if (busy === "connecting" || busy === "cancelling") note = "Approve in your browser…";
  else if (live) {
    note = (
      <>
        ● Connected as {connection!.name || "you"}
        {connection!.renews !== true && typeof connection!.expiresAt === "number" && ` · until ${dayAndMonth(connection!.expiresAt)}`}
        {d.key === "shorts" && (
          <>
            {" · "}
            <button type="button" className="link" title="Google's page of apps with access to your account, where Orvy's can be removed" onClick={() => void api.openGoogleAccess().catch((f) => setError(errorText(f)))}>
              Manage at Google
            </button>
          </>
        )}
      </>
    );
  } else if (expired) {
    note = "Sign-in expired";
    alarm = true;
  } else if (connectable && d.key === "shorts") {
    note = (
      <>
        By connecting, you agree to{" "}
        <button type="button" className="link" onClick={() => void api.openYouTubeTerms().catch((f) => setError(errorText(f)))}>
          YouTube's Terms of Service
        </button>
        .
      </>
    );
  } else if (connectable) note = CONNECTABLE_NOTES[d.key] ?? "Not connected";
  else note = `Opens ${platform ? PLATFORM_NAMES[platform] : d.name} to post`;

  return (
    <Row heading={heading} title={d.name} note={note} alarm={alarm}>
      {connectable &&
        (busy === "connecting" || busy === "cancelling" ? (
          <button type="button" className="pill-link" disabled={busy === "cancelling"} onClick={() => void cancel()}>
            {busy === "cancelling" ? "Cancelling…" : "Cancel"}
          </button>
        ) : live ? (
          <button type="button" className="pill-link" disabled={busy === "disconnecting"} onClick={() => void disconnect()}>
            {busy === "disconnecting" ? "Disconnecting…" : "Disconnect"}
          </button>
        ) : (
          <button type="button" className="action" onClick={() => void connect()}>
            {expired ? "Reconnect" : "Connect"}
          </button>
        ))}
      <Switch label={`New clips post to ${d.name}`} on={d.available && chosen} disabled={!d.available} onChange={choose} />
    </Row>
  );
}
