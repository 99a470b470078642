#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests (ctest,
# inside a private D-Bus session with gnome-keyring), the interface's lint
# (ESLint), its unit tests (Vitest), a short run of every fuzz target and the
# end-to-end tests in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
scripts/with-session.sh ctest --test-dir build --output-on-failure -j "${ORVY_JOBS:-$(nproc)}"
# Each fuzz target over its seeds and a few thousand mutations.
scripts/fuzz.sh
if [[ -f ui/package.json ]]; then
  (cd ui && npm run lint)
  (cd ui && npm test)
  (cd ui && ORVY_APP="$PWD/../build/orvy-app" npm run e2e)
fi
