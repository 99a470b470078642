import "@fontsource/anton/400.css";
import "@fontsource-variable/archivo/wght.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "./styles/tokens.css";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installErrorReporting } from "./api/errors";
import { showWindowWhenPainted } from "./boot";
import { exposeBridge, keepInvokeKey } from "./host";
import { installPressFeedback } from "./lib/press";
import { holdPageDrops } from "./lib/pageDrops";
import { Root } from "./root/Root";
import { exposeRunTracker, RunTracker } from "./stores/runTracker";
import { applyTheme, readThemeChoice, setMode } from "./stores/theme";

// First of all, before anything calls the back end or reads the address.
keepInvokeKey();
installErrorReporting();
exposeBridge();
applyTheme(readThemeChoice());
setMode("creator");
installPressFeedback();
holdPageDrops();

const tracker = new RunTracker();
exposeRunTracker(tracker);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Root tracker={tracker} />
    </StrictMode>,
  );
}

void showWindowWhenPainted();
