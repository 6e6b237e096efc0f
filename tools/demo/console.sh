#!/usr/bin/env bash
# ./demo.sh console [SYSTEMS]: a sample inventory, the host console and the
# agent (started after the console, so the console sees its AGENTUP), the
# page's address printed; runs until Ctrl-C, then stops the agent (its
# agent-down alert reaches the console) and the console, and removes its files.
set -euo pipefail
zav_root=$(cd "$(dirname "$0")/../.." && pwd)
systems=${1:-12}
bin="$zav_root/build/bin"
work=$(mktemp -d /tmp/zav-console-demo.XXXXXX)
export PATH="$bin:$PATH" ZAV_RUNTIME_DIR="$work/rt" ZAV_KV_INVENTORY="$work/inventory.db" ZAV_POPUP=none
agent_pid="" console_pid=""
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null; then
    wait "$agent_pid" 2>/dev/null || true
    # The agent-down alert reaches the console (shown on the page) before it stops.
    for _ in $(seq 50); do grep -q 'FUNC=FAIL RC=8AC' "$work/console.log" && break; sleep 0.1; done
  fi
  [ -n "$console_pid" ] && kill -TERM "$console_pid" 2>/dev/null && wait "$console_pid" 2>/dev/null || true
  rm -rf "$work"
  echo
  echo "Stopped the agent and the console; removed $work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

echo "Sample inventory: $systems systems (kvinvgen)"
kvinvgen --systems "$systems" --out "$ZAV_KV_INVENTORY" >/dev/null
mkdir -p "$work/agent"
zavconsole --db="$work/console.db" --url-file="$work/url" --heartbeat=30 > "$work/console.log" 2>&1 &
console_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; kill -0 "$console_pid" 2>/dev/null || break; sleep 0.1; done
if [ ! -s "$work/url" ]; then
  echo "demo.sh: the console did not start:" >&2
  sed 's/^/  /' "$work/console.log" >&2
  exit 1
fi
(cd "$work/agent" && exec zavhagnt > "$work/agent.log" 2>&1) &
agent_pid=$!
echo
echo "The host console (open it in a browser on this machine; the token is checked on every request):"
echo
echo "    $(cat "$work/url")"
echo
echo "The agent runs as process $agent_pid: 'kill -TERM $agent_pid' stops it (its agent-down alert shows on the page)."
echo "The console's session log: $work/console.log. Ctrl-C ends the demo."
while kill -0 "$console_pid" 2>/dev/null; do sleep 1; done
echo "demo.sh: the console ended:" >&2
tail -n 20 "$work/console.log" >&2
exit 1
