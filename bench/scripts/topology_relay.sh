#!/usr/bin/env bash
# Whole topology of SYSTEMS systems (default 1000) delivered to the host
# program through the service point and the relay client, against the relay's
# floor measured in the same run (HEARTBEAT exchanges, one process start each).
#   usage: bench/scripts/topology_relay.sh BIN_DIR [SYSTEMS]
set -euo pipefail
bin=$(cd "${1:?usage: topology_relay.sh BIN_DIR [SYSTEMS]}" && pwd)
systems=${2:-1000}
work=$(mktemp -d /tmp/zav-bench.XXXXXX)
export PATH="$bin:$PATH" ZAV_RUNTIME_DIR="$work/rt" ZAV_KV_INVENTORY="$work/inv.db" ZAV_POPUP=none
agent=""
# The agent is ended and waited for before its directory goes: it writes its
# logs there until it has exited.
cleanup() {
  if [ -n "$agent" ]; then
    kill "$agent" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
kvinvgen --systems "$systems" --out "$ZAV_KV_INVENTORY" >/dev/null
mkdir -p "$work/agent"
(cd "$work/agent" && exec zavhagnt > "$work/agent.log" 2>&1) &
agent=$!
for _ in $(seq 600); do [ -S "$ZAV_RUNTIME_DIR/pipe/KAZPIPE" ] && break; sleep 0.1; done

heartbeats=20
{
  echo "initial DOM1 SP01"
  echo "clock build"
  echo "topology DOM1 0 KVS=Y,KVP=A,KVM=A"
  echo "clock sync"
  echo "sync DOM1"
  echo "clock floor"
  for _ in $(seq "$heartbeats"); do echo "heartbeat DOM1 last"; done
  echo "clock end"
} > "$work/script"
zavhost --script "$work/script" > "$work/host.log" 2>&1

clock() { awk -v n="$1" '$1=="#" && $2=="clock" && $3==n {print $4}' "$work/host.log"; }
build=$(clock build); sync=$(clock sync); floor=$(clock floor); end=$(clock end)
replies=$(grep -c '^< REPLY .*closing=' "$work/host.log")
bytes=$(awk '/^< REPLY .*fields=/{split($0,a,"fields="); split(a[2],b," "); n+=b[1]} END{print n+0}' "$work/host.log")
framing=$(grep -c 'FRAMING ERROR' "$work/host.log" || true)
awk -v s="$systems" -v r="$replies" -v f="$bytes" -v h="$heartbeats" -v b="$build" -v y="$sync" \
    -v fl="$floor" -v e="$end" -v fe="$framing" 'BEGIN {
  per = (e - fl) / h; first = y - b; rest = fl - y;
  printf "systems %d: %d topology replies, %d fields, %d framing errors\n", s, r, f, fe;
  printf "  SEND TOPOLOGY 0 (discovery, build, first reply): %d ms\n", first;
  printf "  the %d further replies: %d ms = %.1f ms a reply\n", r - 1, rest, (r > 1 ? rest / (r - 1) : 0);
  printf "  relay floor (HEARTBEAT through service point and relay client): %.1f ms an exchange\n", per;
  if (r > 1 && per > 0) printf "  delivery against replies x floor: %.2fx\n", rest / ((r - 1) * per);
}'
