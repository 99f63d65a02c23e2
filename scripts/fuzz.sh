#!/usr/bin/env bash
# Builds the libFuzzer targets of the libraries' fuzz folders with clang (address and undefined
# behaviour sanitizers) into build/fuzz-libs and runs each for SECONDS (default 120) on one core of
# FUZZ_CPUS, keeping its corpus in build/fuzz-libs/corpus/<target> (seeded from the folder's
# seeds/<name> when it has one) and what it finds as build/fuzz-libs/<target>-crash-… . Without
# TARGETs it runs every target but the phone link's, which rerud-remote's fuzz/run.sh builds with the
# address sanitizer alone. By hand only; CI never runs this.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 300 rure-ipc-fuzz-args
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-120}
shift || true
TARGETS=("$@")
CPUS=${FUZZ_CPUS:-2-7}
OUT=build/fuzz-libs
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"

cmake -S . -B "$OUT" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURE_FUZZ=ON -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
if [ ${#TARGETS[@]} -eq 0 ]; then
  mapfile -t TARGETS < <(ninja -C "$OUT" -t targets all | sed -n 's/^\([a-z-]*-fuzz-[a-z_]*\): .*/\1/p' |
                         grep -v '^rerud-remote-fuzz-' | sort -u)
fi
taskset -c "$CPUS" ninja -C "$OUT" -j3 "${TARGETS[@]}"

# The MCP server's target keeps its suite container under TMPDIR.
mkdir -p "$OUT/tmp"
for t in "${TARGETS[@]}"; do
  corpus=$OUT/corpus/$t
  mkdir -p "$corpus"
  source_file=$(find . -path ./build -prune -o -path "*/fuzz/${t##*-fuzz-}_fuzz.cpp" -print | head -n 1)
  seeds=$(dirname "$source_file")/seeds/${t##*-fuzz-}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  program=$(find "$OUT" -name "$t" -type f -perm -u+x | head -n 1)
  echo "== $t"
  TMPDIR=$PWD/$OUT/tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 taskset -c "${CPUS%%[-,]*}" "$program" \
    -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$OUT/$t-" "$corpus" 2>&1 | grep -E "^(stat::|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY|Done)" || true
  echo "corpus: $(ls "$corpus" | wc -l) files"
done
