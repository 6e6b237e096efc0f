#!/usr/bin/env bash
# Builds every libFuzzer target with clang (build-fuzz/) and runs each for
# SECONDS (default 30) on its seed corpus.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in --help|-h) echo "usage: ./fuzz.sh [seconds]"; exit 0 ;; esac
secs=${1:-30}
zav_setup
zav_build build-fuzz -DZAV_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
shopt -s nullglob
failed=0
for f in "$zav_root"/build-fuzz/fuzz/*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$zav_root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "$zav_root/fuzz/corpus/$name" ] && cp -r "$zav_root/fuzz/corpus/$name/." "$corpus/"
  echo "== $name ($secs s)"
  if ! "$f" -max_total_time="$secs" -print_final_stats=0 "$corpus" > "$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    echo "fuzz.sh: $name found a failure (log: $corpus.log)" >&2
    failed=1
  fi
  tail -n 1 "$corpus.log"
done
exit $failed
