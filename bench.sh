#!/usr/bin/env bash
# Builds and runs every benchmark (build-bench/bench), then the scripts that time
# whole runs (bench/scripts). Extra arguments go to each Google Benchmark,
# e.g. ./bench.sh --benchmark_filter=Parse
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in --help|-h) echo "usage: ./bench.sh [benchmark options]"; exit 0 ;; esac
zav_setup
zav_build build-bench -DCMAKE_BUILD_TYPE=Release
shopt -s nullglob
for b in "$zav_root"/build-bench/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
for s in "$zav_root"/bench/scripts/*.sh; do
  echo "== $(basename "$s")"
  "$s" "$zav_root/build-bench/bin"
done
