#!/usr/bin/env bash
# Builds the interface (ui/dist) and then the program, its worker and tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "${ORVY_JOBS:-$(nproc)}"
