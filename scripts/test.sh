#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/session.sh

bash scripts/setup-deps.sh

build=${RURE_TEST_BUILD_DIR:-build/test}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRURE_SANITIZE=ON -DRURE_WERROR="$werror" -DRURE_BUILD_TESTS=ON -DRURE_BUILD_BENCH=ON >/dev/null
# One build of everything, benchmarks included (they are built here, not run).
cmake --build "$build" --target all bench

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GTK's accessibility bridge leaks a few bytes when the test session's accessibility bus does not
# answer in time (many windows at once); no test reads the accessibility tree, so it stays off.
export NO_AT_BRIDGE=1

# A build tree that has never run its tests has no figures of their lengths: CTest would start
# them in the order they were declared, the long ones of the last programs among the last.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  grep -v '^#' scripts/lib/test_costs.txt >"$costs"
fi

cores=$(nproc)
status=0
# The UI checks (types, unit tests, browser tests against the production UI that the build above
# made from the same sources) need nothing of the C++ tests: they run beside them and fill the
# processor time those leave idle (tests waiting on windows, buses, deadlines). Their output is
# printed when both are done.
ui_pid=""
ui_log=$(cd "$build" && pwd)/ui-checks.log
if [ -f ui/package.json ]; then
  ui_dist=$(cd "$build" && pwd)/ui-dist
  (cd ui && RURE_UI_DIST="$ui_dist" npm run --silent test) >"$ui_log" 2>&1 &
  ui_pid=$!
fi

run_with_session ctest --test-dir "$build" --output-on-failure -j "$cores" -LE waits || status=1
# Tests labelled `waits` spend their time waiting (a lock held to its deadline, a debounce
# window), not computing: they run in a pass of their own, many more at once than cores.
run_with_session ctest --test-dir "$build" --output-on-failure -j $((cores * 4)) -L waits --no-tests=ignore || status=1

if [ -n "$ui_pid" ]; then
  ui_status=0
  wait "$ui_pid" || ui_status=1
  echo "UI checks (ui/: npm run test):"
  cat "$ui_log"
  if [ $ui_status -ne 0 ]; then
    echo "UI checks failed"
    status=1
  fi
fi
exit $status
