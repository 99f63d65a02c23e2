#!/usr/bin/env bash
# Sets up, builds and starts the desktop app with its embedded defaults. Arguments go to rure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
build=${RURE_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target rure
exec "$build/app/rure" "$@"
