#!/usr/bin/env bash
# Builds the rerud-remote fuzz targets with clang and libFuzzer (address sanitizer) into
# build/fuzz and runs each for SECONDS (default 75) on one core, keeping its corpus in
# build/fuzz/corpus/<target>. By hand only; CI never runs this.
#   rerud-shared/rerud-remote/fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
SECONDS_EACH=${1:-75}
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(decode_frame item_meta remote_time_entry pairing_files read_frame channel_accept)
fi
SEEDS=rerud-shared/rerud-remote/fuzz/seeds
CPUS=${FUZZ_CPUS:-2-7}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURE_FUZZ=ON -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
taskset -c "$CPUS" ninja -C build/fuzz -j3 "${TARGETS[@]/#/rerud-remote-fuzz-}"

for t in "${TARGETS[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  [ -d "$SEEDS/$t" ] && cp -n "$SEEDS/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t"
  taskset -c "${CPUS%%-*}" build/fuzz/rerud-shared/rerud-remote/fuzz/rerud-remote-fuzz-"$t" \
    -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/"$t"- "$corpus" 2>&1 | grep -E "^(stat::|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY|Done)" || true
  echo "corpus: $(ls "$corpus" | wc -l) files"
done
