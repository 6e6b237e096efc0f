#!/usr/bin/env bash
# The Debian package as an administrator meets it: unpacked into a scratch
# root (dpkg -x; nothing of the build tree on any path), every program answers
# --version, the man pages open, the unit passes systemd-analyze verify, and a
# short session runs from the installed files alone: inventory, agent, host.
#
# usage: install_test.sh PACKAGE.deb     (./package.sh runs it; so does ctest)
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d /tmp/zav-pkg-test.XXXXXX)
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

dpkg -x "$deb" "$root/fs"
usr="$root/fs/usr"
# Only the unpacked tree: no build directory, no inherited settings.
run() { env -i HOME="$root" PATH="$usr/libexec/zav:$usr/bin:/usr/bin:/bin" ZAV_POPUP=none \
            ZAV_RUNTIME_DIR="$root/rt" ZAV_KV_INVENTORY="$root/inv.db" ZAV_TIME_SCALE=60 "$@"; }

for p in zavhagnt zavhclnt zavgset zavglog; do
  [ "$(run "$usr/bin/$p" --version)" = "$p $(dpkg-deb -f "$deb" Version)" ] || fail "$p --version"
done
for page in man8/zavhagnt.8 man1/zavglog.1 man1/zavhclnt.1 man1/zavgset.1 man1/KVPROCCL.1; do
  MANPATH="$usr/share/man" MANWIDTH=80 man "$(basename "${page%.*}")" 2>/dev/null | grep -q NAME || fail "man page $page"
done

if command -v systemd-analyze >/dev/null; then
  # verify needs the program to exist at ExecStart: point it into the root.
  sed "s|^ExecStart=/usr/|ExecStart=$usr/|" "$usr/lib/systemd/system/zavhagnt.service" > "$root/zavhagnt.service"
  systemd-analyze verify --man=no "$root/zavhagnt.service" || fail "systemd-analyze verify"
fi

# A short session: AGENTUP, INITIAL, the whole topology, HEARTBEAT, agent down.
mkdir -p "$root/agent"
run kvinvgen --systems 5 --out "$root/inv.db" >/dev/null
cat > "$root/session.txt" <<'SCRIPT'
wait-alerts 1 30000
initial DOM1 SP01
topology DOM1 0
sync DOM1
heartbeat DOM1 last
say done
wait-alerts 1 30000
SCRIPT
(cd "$root" && run zavhost --script "$root/session.txt" > "$root/host.log" 2>&1) &
host_pid=$!
for _ in $(seq 100); do [ -S "$root/rt/BRLXSV" ] && break; sleep 0.1; done
(cd "$root/agent" && exec env -i PATH="$usr/libexec/zav:$usr/bin:/usr/bin:/bin" ZAV_POPUP=none \
   ZAV_RUNTIME_DIR="$root/rt" ZAV_KV_INVENTORY="$root/inv.db" ZAV_TIME_SCALE=60 \
   KAZKV_TRACE="-ENTRY_TRACE -TRACE_LEVEL_1" "$usr/bin/zavhagnt" > "$root/agent.log" 2>&1) &
agent_pid=$!
for _ in $(seq 300); do grep -q '^# done' "$root/host.log" && break; sleep 0.1; done
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "agent exit status $? ($(cat "$root/agent.log"))"
agent_pid=""
wait "$host_pid" || fail "host exit status $?: $(cat "$root/host.log")"
grep -q 'closing=COMPLETE' "$root/host.log" || fail "no COMPLETE topology: $(cat "$root/host.log")"
grep -q 'RC=8AC' "$root/host.log" || fail "no agent-down alert: $(cat "$root/host.log")"
# The agent's trace, flushed as it ended, through the installed reader.
run zavglog --kind trace > "$root/trace.txt" || fail "zavglog exit status $?"
grep -q ' trace .* entry' "$root/trace.txt" || fail "zavglog shows no trace: $(head -3 "$root/trace.txt")"
# The lister from the installed files: its message table is found in share/zav,
# so the report shows its lines, not message numbers.
mkdir -p "$root/lister"
cp "$(dirname "$0")/../../sim/qntapi/samples/build118/NAMES.LGD" "$root/lister/"
run ZAV_QNT_DATA="$root/lister" "$usr/bin/thrdump" > "$root/lister.txt" 2>&1 || fail "thrdump exit status $?: $(cat "$root/lister.txt")"
grep -q '^message 130' "$root/lister.txt" && fail "thrdump printed message numbers: $(head -5 "$root/lister.txt")"
[ "$(wc -l < "$root/lister.txt")" -gt 4 ] || fail "thrdump printed no report: $(cat "$root/lister.txt")"
echo "install_test: $(basename "$deb") installs and runs"
