#!/usr/bin/env bash
# Sets itself up, builds, and shows what the system can do so far.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in --help|-h) echo "usage: ./demo.sh"; exit 0 ;; esac
zav_setup
zav_build build >/dev/null
bin="$zav_root/build/bin"
export ZAV_RUNTIME_DIR=$(mktemp -d /tmp/zav-demo.XXXXXX)
trap 'rm -rf "$ZAV_RUNTIME_DIR"' EXIT

echo "Built programs (build/bin):"
ls "$bin" 2>/dev/null | sed 's/^/  /'
echo
if [ -x "$bin/zavgset" ]; then
  echo "RAS kernel settings (zavgset -PRINT):"
  "$bin/zavgset" -PRINT
else
  echo "The settings tool is not built yet."
fi
echo
echo "The agent cannot serve a host yet: the pipe server, the relay client and the topology"
echo "builder are still being built. ./test.sh runs what exists."
