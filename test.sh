#!/usr/bin/env bash
# Builds and runs every test. --sanitize: the same with ASan and UBSan in build-asan/.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

dir=build
opts=()
extra=()
[ -n "${CI:-}" ] && opts+=(-DZAV_WERROR=ON)
case "${1:-}" in
  --sanitize) dir=build-asan; opts+=(-DZAV_SANITIZE=ON -DZAV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  --help|-h) echo "usage: ./test.sh [--sanitize]"; exit 0 ;;
  # The package test (not in the sanitizer build) checks the packages with
  # lintian and the units with systemd-analyze.
  "") extra=($zav_package_tools) ;;
  *) echo "test.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "test.sh: one option at most (try --help)" >&2; exit 2; }

zav_setup "${extra[@]}" $zav_test_tools
zav_build "$dir" "${opts[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$zav_root/$dir" && ctest -j"$(nproc)" --output-on-failure --timeout 300
