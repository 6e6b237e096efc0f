#!/usr/bin/env bash
# The agent's main job, end to end: a product inventory, the agent with the
# product's programs, and a host domain that opens a session, fetches the
# topology, follows a policy change and a rebuild, and receives the alerts.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
mode=pipe
usage() {
  echo "usage: ./demo.sh [SYSTEMS]           the workstation agent over its pipe (default 12 systems, 1 to 100000)"
  echo "       ./demo.sh service [SYSTEMS]   the service build zavhsvc over its TCP ports"
  echo "       ./demo.sh console [SYSTEMS]   the agent and the host console zavconsole: prints the page's"
  echo "                                     address and runs until Ctrl-C"
  echo "       ./demo.sh install             the installer: the sample package, unattended"
  echo "       ./demo.sh lister ...          the event-forwarding lister (see tools/demo/lister.sh)"
}
refuse() { echo "demo.sh: $1 (try --help)" >&2; exit 2; }
case "${1:-}" in
  lister) shift; exec "$(dirname "$0")/tools/demo/lister.sh" "$@" ;;
  --help|-h) usage; exit 0 ;;
  install)
    [ $# -eq 1 ] || refuse "install takes no arguments"
    zav_setup
    zav_build_targets build zav_demo_install
    exec "$(dirname "$0")/tools/demo/install.sh" ;;
  service) mode=service; shift ;;
  console) mode=console; shift ;;
esac
# Every argument is checked before anything is installed or built.
[ $# -le 1 ] || refuse "one number of systems at most, got: $*"
systems=${1:-12}
[[ "$systems" =~ ^[0-9]{1,6}$ ]] && [ "$systems" -ge 1 ] && [ "$systems" -le 100000 ] ||
  refuse "unknown argument '$systems': SYSTEMS is a number from 1 to 100000"
zav_setup
target=zav_demo
[ "$mode" = service ] && target=zav_demo_service
[ "$mode" = console ] && target=zav_demo_console
zav_build_targets build "$target"
[ "$mode" = console ] && exec "$zav_root/tools/demo/console.sh" "$systems"

bin="$zav_root/build/bin"
work=$(mktemp -d /tmp/zav-demo.XXXXXX)
export PATH="$bin:$PATH" ZAV_RUNTIME_DIR="$work/rt" ZAV_KV_INVENTORY="$work/inventory.db" ZAV_POPUP=none
agent_pid="" host_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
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
  for _ in $(seq 100); do listening $((base + 4)) && break; sleep 0.1; done
  (cd "$work/agent" && exec zavhsvc -console > "$work/agent.log" 2>&1) &
  agent_pid=$!
fi

# The host waits for the agent's AGENTUP as long as the agent discovers the
# product's inventory; the agent reports how far it got on standard error
# every few seconds, and those lines are shown here as they come.
shown=""
agent_alive_or_fail() {
  kill -0 "$agent_pid" 2>/dev/null && return 0
  local status=0
  wait "$agent_pid" || status=$?
  agent_pid=""
  echo "demo.sh: the agent ended $1 (exit status $status); its output:" >&2
  sed 's/^/  /' "$work/agent.log" >&2
  kill "$host_pid" 2>/dev/null || true
  exit 1
}
show_progress() {
  local line
  line=$(grep -E '^zavh(agnt|svc): (discovering|reading)' "$work/agent.log" | tail -n 1 || true)
  if [ -n "$line" ] && [ "$line" != "$shown" ]; then echo "  ${line#*: }"; shown=$line; fi
  return 0
}
echo "Starting the agent (it reads the product's inventory before it is up)"
until grep -q '^! ALERT' "$work/host.log"; do
  agent_alive_or_fail "before it was up"
  kill -0 "$host_pid" 2>/dev/null || break
  show_progress
  sleep 0.2
done
show_progress
echo "The agent is up; the host runs its session"
# When the host has all it asked for, the agent is stopped (SIGTERM): it sends
# its agent-down alert to every domain and ends.
until grep -q '^# waiting for the agent to stop' "$work/host.log"; do
  kill -0 "$host_pid" 2>/dev/null || break
  agent_alive_or_fail "during the host's session"
  sleep 0.2
done
kill -TERM "$agent_pid" 2>/dev/null || true
agent_status=0
wait "$agent_pid" || agent_status=$?
agent_pid=""
host_status=0
wait "$host_pid" || host_status=$?
host_pid=""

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
if [ "$host_status" -ne 0 ] || [ "$agent_status" -ne 0 ]; then
  echo "demo.sh: the session did not complete: see the host's lines above (FRAMING ERROR, FAIL, or alerts that did not come)" >&2
  [ "$agent_status" -ne 0 ] && sed 's/^/  agent: /' "$work/agent.log" | tail -n 20 >&2
  demo_failed=1
fi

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
exit "${demo_failed:-0}"
