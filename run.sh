#!/usr/bin/env bash
# Installs what is missing, builds and starts Orvy: a window on a desktop, or
# without a display the ready line with the address to open in a browser.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
exec build/orvy-app "$@"
