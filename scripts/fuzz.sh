#!/usr/bin/env bash
# Builds libFuzzer targets of the libraries' fuzz folders with clang (address and undefined
# behaviour sanitizers) into build/fuzz-libs and runs each for SECONDS (default 120) on one core of
# FUZZ_CPUS, keeping its corpus in build/fuzz-libs/corpus/<target> and what it finds as
# build/fuzz-libs/<target>-crash-… . By hand only; CI never runs this. Seed a corpus with the inputs of
# the library's tests for quicker coverage.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 300 rure-ipc-fuzz-args
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-120}
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(rure-ipc-fuzz-args rure-ipc-fuzz-text rure-core-fuzz-deeplink rerud-mcp-fuzz-json_rpc
           rerud-mcp-fuzz-hook_payload rure-agents-fuzz-event rure-agents-fuzz-transcript)
fi
CPUS=${FUZZ_CPUS:-2-7}
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"

cmake -S . -B build/fuzz-libs -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURE_FUZZ=ON -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
taskset -c "$CPUS" ninja -C build/fuzz-libs -j3 "${TARGETS[@]}"

# The MCP server's target keeps its suite container under TMPDIR.
mkdir -p build/fuzz-libs/tmp
for t in "${TARGETS[@]}"; do
  corpus=build/fuzz-libs/corpus/$t
  mkdir -p "$corpus"
  program=$(find build/fuzz-libs -name "$t" -type f -perm -u+x | head -n 1)
  echo "== $t"
  TMPDIR=$PWD/build/fuzz-libs/tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 taskset -c "${CPUS%%[-,]*}" "$program" \
    -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix=build/fuzz-libs/"$t"- "$corpus" 2>&1 | grep -E "^(stat::|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY|Done)" || true
  echo "corpus: $(ls "$corpus" | wc -l) files"
done
