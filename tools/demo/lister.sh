#!/usr/bin/env bash
# ./demo.sh lister: the event-forwarding lister over the two sample servers,
# one above build 118 (names and events databases) and one at build 118 (the
# names database alone), after writing their databases from the descriptions.
set -euo pipefail
source "$(dirname "$0")/../setup.sh"
case "${1:-}" in
  --help|-h) echo "usage: ./demo.sh lister"; exit 0 ;;
  "") ;;
  *) echo "demo.sh lister: unknown argument '$1' (try --help)" >&2; exit 2 ;;
esac
zav_setup
zav_build_targets build zav_demo_lister

bin="$zav_root/build/bin"
samples="$zav_root/sim/qntapi/samples"
work=$(mktemp -d /tmp/zav-lister.XXXXXX)
trap 'rm -rf "$work"' EXIT

for server in build166 build118; do
  mkdir -p "$work/$server"
  for desc in "$samples/$server"/*.txt; do
    db="$(basename "$desc" .txt).LGD"
    "$bin/qntmkdb" "$desc" "$work/$server/$db"
    cmp -s "$work/$server/$db" "$samples/$server/$db" || echo "note: $server/$db differs from the copy in the repository"
  done
  echo
  echo "== Server $server: databases $(cd "$work/$server" && echo *) written from sim/qntapi/samples/$server/*.txt"
  status=0
  ZAV_QNT_DATA="$work/$server" "$bin/thrdump" || status=$?
  echo "(thrdump exit status $status)"
done

echo
echo "== A server with no names database"
mkdir -p "$work/none"
status=0
ZAV_QNT_DATA="$work/none" "$bin/thrdump" || status=$?
echo "(thrdump exit status $status: nothing could be read)"
