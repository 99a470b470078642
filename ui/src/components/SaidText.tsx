import { useState } from "react";
import { addressToCopy } from "../lib/links";
import { errorText } from "../lib/texts";

/**
 * Opening a web page from a button: what went wrong the last time, for the
 * button's place to show (with the address to copy when the browser would not
 * open), cleared by the next press.
 */
export function usePageOpening(): { failure: string | null; open: (opening: () => Promise<unknown>) => void } {
  const [failure, setFailure] = useState<string | null>(null);
  const open = (opening: () => Promise<unknown>) => {
    setFailure(null);
    opening().catch((f) => setFailure(errorText(f)));
  };
  return { failure, open };
}

/**
 * A sentence from Orvy. When it hands over an address the user has to open
 * by hand (Orvy could not open a browser), the address shows in a field of
 * its own, selectable and with a button that copies it.
 */
export function SaidText({ text, className }: { text: string; className?: string }) {
  const split = addressToCopy(text);
  const [copied, setCopied] = useState<"yes" | "no" | null>(null);
  if (!split) return <span className={className}>{text}</span>;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(split.address);
      setCopied("yes");
    } catch {
      setCopied("no");
    }
  };
  return (
    <span className={className ? `${className} said-address` : "said-address"}>
      <span>{split.said} Copy this address into your browser:</span>
      <span className="said-address-row">
        <input
          className="field"
          readOnly
          aria-label="The page's address"
          value={split.address}
          size={split.address.length}
          data-selectable
          onFocus={(e) => e.currentTarget.select()}
        />
        <button type="button" className="pill-link" onClick={() => void copy()}>
          {copied === "yes" ? "Copied" : "Copy"}
        </button>
      </span>
      {copied === "no" && <span>Select the address and copy it.</span>}
    </span>
  );
}
