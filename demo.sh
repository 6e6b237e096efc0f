#!/usr/bin/env bash
# The agent's main job, end to end: a product inventory, the agent with the
# product's programs, and a host domain that opens a session, fetches the
# topology, follows a policy change and a rebuild, and receives the alerts.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
mode=pipe
case "${1:-}" in
  lister) shift; exec "$(dirname "$0")/tools/demo/lister.sh" "$@" ;;
  --help|-h)
    echo "usage: ./demo.sh [SYSTEMS]           the workstation agent over its pipe (default 12 systems)"
    echo "       ./demo.sh service [SYSTEMS]   the service build zavhsvc over its TCP ports"
    echo "       ./demo.sh install             the installer: the sample package, unattended"
    echo "       ./demo.sh lister ...          the event-forwarding lister (see tools/demo/lister.sh)"
    exit 0 ;;
  install) zav_setup; echo "Building (build/) ..."; zav_build build >/dev/null
           exec "$(dirname "$0")/tools/demo/install.sh" ;;
  service) mode=service; shift ;;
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

mkdir -p "$work/agent"
if [ "$mode" = pipe ]; then
  # The host listens for alerts first, so it sees the agent's AGENTUP.
  (cd "$work" && exec zavhost --script "$zav_root/tools/demo/session.txt" > "$work/host.log" 2>&1) &
  host_pid=$!
  for _ in $(seq 100); do [ -S "$ZAV_RUNTIME_DIR/BRLXSV" ] && break; sleep 0.1; done
  (cd "$work/agent" && exec zavhagnt > "$work/agent.log" 2>&1) &
  agent_pid=$!
else
  # Five free ports on the loopback address: the service's four (named in a
  # services(5) file of our own) and the host's alert port (in the settings).
  listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  while :; do
    base=$((20000 + RANDOM % 40000)); free=1
    for p in $(seq "$base" $((base + 4))); do listening "$p" && free=0; done
    [ "$free" = 1 ] && break
  done
  printf 'zavhfront %d/tcp\nzavhagent %d/tcp\nzavhreply %d/tcp\nzavhquery %d/tcp\n' \
    "$base" $((base + 1)) $((base + 2)) $((base + 3)) > "$work/services"
  printf '[zavhsvc]\nAlertPort=%d\n' $((base + 4)) > "$work/zavhsvc.ini"
  export ZAV_SERVICES="$work/services" ZAV_SVC_SETTINGS="$work/zavhsvc.ini"
  echo "Service build zavhsvc: front door $base, agent port $((base + 1)), reply store $((base + 2)), query port $((base + 3)); the host takes alerts on $((base + 4))"
  # The service point's name is kept from the host's INITIAL; seed it so the
  # first AGENTUP alert can name it.
  printf 'SP01' > "$work/agent/HXSRVPNT.NAM"
  (cd "$work" && exec zavhost --front-door "$base" --alert-port $((base + 4)) \
     --script "$zav_root/tools/demo/session.txt" > "$work/host.log" 2>&1) &
  host_pid=$!
  sleep 0.3
  (cd "$work/agent" && exec zavhsvc -console > "$work/agent.log" 2>&1) &
  agent_pid=$!
fi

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
echo
echo "== Alerts received"
grep -E '^!' "$work/host.log" | sed 's/^! ALERT //'
echo
echo "agent exit status: $agent_status; host exit status: $host_status (0: every framing rule held)"

# The host's store as a picture: DOT, SVG and PNG side by side in build/demo/,
# objects filled by class, offline systems in red. The SVG's path comes last.
mkdir -p "$zav_root/build/demo"
cp "$work/topology.dot" "$zav_root/build/demo/topology.dot"
if command -v dot >/dev/null; then
  dot -Tsvg "$work/topology.dot" -o "$zav_root/build/demo/topology.svg"
  dot -Tpng "$work/topology.dot" -o "$zav_root/build/demo/topology.png"
  echo
  echo "The topology as the host holds it (also .dot and .png beside it):"
  echo "$zav_root/build/demo/topology.svg"
else
  echo "Graphviz DOT: $zav_root/build/demo/topology.dot (install graphviz for a picture)"
fi
