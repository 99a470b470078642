#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so that tests use the real Secret Service without touching the user's own.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec dbus-run-session -- "$0" --inside "$@"
fi
shift
export XDG_DATA_HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d /tmp/orvy-keyring-XXXXXX)
XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$XDG_DATA_HOME/run}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# An empty password unlocks the new login keyring without a prompt.
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
status=0
"$@" || status=$?
rm -rf "$XDG_DATA_HOME"
exit $status
