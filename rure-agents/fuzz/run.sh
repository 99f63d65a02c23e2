#!/usr/bin/env bash
# Builds and runs this library's fuzz targets with rure-core's fuzz/run.sh (same options).
#   rure-agents/fuzz/run.sh [SECONDS] [TARGET...]
HERE="$(cd "$(dirname "$0")" && pwd)"
FUZZ_HERE="$HERE" exec "$HERE/../../rure-core/fuzz/run.sh" "$@"
