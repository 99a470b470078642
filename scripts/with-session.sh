#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so that tests use the real Secret Service without touching the user's own.
set -euo pipefail
if [[ "${1:-}" != "--inside" ]]; then
  exec dbus-run-session -- "$0" --inside "$@"
fi
shift
export XDG_DATA_HOME XDG_RUNTIME_DIR ORVY_PRIVATE_KEYRING
XDG_DATA_HOME=$(mktemp -d /tmp/orvy-keyring-XXXXXX)
# Always a runtime folder of our own: with the desktop's, gnome-keyring would
# find the user's running daemon through its control socket and use that.
XDG_RUNTIME_DIR=$XDG_DATA_HOME/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A new login keyring is created and unlocked with the password given on
# standard input. An empty password does not unlock it (the daemon then asks
# through a prompter, which fails without a display), so use a random one
# that lives only as long as this throwaway keyring.
password=$(head -c 18 /dev/urandom | base64)
if ! eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"; then
  echo "with-session: gnome-keyring-daemon could not be started" >&2
fi
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
# Tests that write real keychain items run only where this is set.
ORVY_PRIVATE_KEYRING=1
status=0
"$@" || status=$?
rm -rf "$XDG_DATA_HOME"
exit $status
