#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build=${RURE_TEST_BUILD_DIR:-build/test}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRURE_SANITIZE=ON -DRURE_WERROR="$werror" -DRURE_BUILD_TESTS=ON -DRURE_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
cmake --build "$build" --target bench

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_with_session() {
  # Tests that need a display or a session bus get them here; they skip with a reason elsewhere.
  local cmd=("$@")
  if command -v dbus-run-session >/dev/null 2>&1; then cmd=(dbus-run-session -- "${cmd[@]}"); fi
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    cmd=(xvfb-run -a -s "-screen 0 1600x1000x24" "${cmd[@]}")
  fi
  "${cmd[@]}"
}

status=0
run_with_session ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

if [ -f ui/package.json ]; then
  (cd ui && npm run --silent test) || status=1
fi
exit $status
