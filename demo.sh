#!/usr/bin/env bash
# The agent's main job, end to end: a product inventory, the agent with the
# product's programs, and a host domain that opens a session, fetches the
# topology, follows a policy change and a rebuild, and receives the alerts.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in
  lister) shift; exec "$(dirname "$0")/tools/demo/lister.sh" "$@" ;;
  --help|-h) echo "usage: ./demo.sh [SYSTEMS]   (default 12 systems in the sample inventory)"
             echo "       ./demo.sh install     (the installer: the sample package, unattended)"; exit 0 ;;
  install) zav_setup; echo "Building (build/) ..."; zav_build build >/dev/null
           exec "$(dirname "$0")/tools/demo/install.sh" ;;
esac
systems=${1:-12}
zav_setup
echo "Building (build/) ..."
zav_build build >/dev/null

bin="$zav_root/build/bin"
work=$(mktemp -d /tmp/zav-demo.XXXXXX)
export PATH="$bin:$PATH" ZAV_RUNTIME_DIR="$work/rt" ZAV_KV_INVENTORY="$work/inventory.db" ZAV_POPUP=none
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "Sample inventory: $systems systems (kvinvgen)"
kvinvgen --systems "$systems" --out "$ZAV_KV_INVENTORY" >/dev/null

# The host listens for alerts first, so it sees the agent's AGENTUP.
(cd "$work" && exec zavhost --script "$zav_root/tools/demo/session.txt" > "$work/host.log" 2>&1) &
host_pid=$!
for _ in $(seq 100); do [ -S "$ZAV_RUNTIME_DIR/BRLXSV" ] && break; sleep 0.1; done

mkdir -p "$work/agent"
(cd "$work/agent" && exec zavhagnt > "$work/agent.log" 2>&1) &
agent_pid=$!

# When the host has all it asked for, the agent is stopped (SIGTERM): it sends
# its agent-down alert to every domain and ends.
for _ in $(seq 1200); do
  grep -q '^# waiting for the agent to stop' "$work/host.log" && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$agent_pid" 2>/dev/null || true
agent_status=0
wait "$agent_pid" || agent_status=$?
agent_pid=""
host_status=0
wait "$host_pid" || host_status=$?

echo
echo "== The session, as the host saw it (> command, < reply, ! alert, ~ applied to its store)"
sed '/^# topology held by the host/,$d' "$work/host.log" | grep -E '^(>|<|!|~|#|FRAMING)' | grep -v '^# waiting' | cut -c1-150

echo
echo "== What the host now holds (its object store: class, name [kind])"
sed -n '/^# topology held by the host/,$p' "$work/host.log" | tail -n +2
grep -E '^~ STORE' "$work/host.log" | tail -n 1
if command -v dot >/dev/null && [ -s "$work/topology.dot" ]; then
  mkdir -p "$zav_root/build/demo"
  dot -Tpng "$work/topology.dot" -o "$zav_root/build/demo/topology.png" && echo "Picture: build/demo/topology.png"
elif [ -s "$work/topology.dot" ]; then
  mkdir -p "$zav_root/build/demo" && cp "$work/topology.dot" "$zav_root/build/demo/"
  echo "Graphviz DOT: build/demo/topology.dot (install graphviz for a picture)"
fi
echo
echo "== Alerts received"
grep -E '^!' "$work/host.log" | sed 's/^! ALERT //'
echo
echo "agent exit status: $agent_status; host exit status: $host_status (0: every framing rule held)"
