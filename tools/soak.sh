#!/usr/bin/env bash
# Soak: CLIENTS relay clients at once against one agent for SECONDS, mixing
#   - HEARTBEATs of a domain without a session (a reply that never depends on order),
#   - INITIALs of five domains (each reply compared with the same command run alone),
#   - full rebuilds of a 1,000-system product through the host program, which checks
#     every topology reply against its framing rules (and applies it to its store),
#   - relay clients killed with SIGKILL a few milliseconds into a topology reply,
#   - raw clients that connect to the pipe and leave without a word.
# At the end: exchanges by kind, mismatches, framing errors, and the agent's
# memory (VmRSS) and open descriptors at the start and the end. Not part of CI:
# it runs as long as it is told, on loopback only (the agent's Unix socket).
#   usage: tools/soak.sh BIN_DIR [SECONDS] [CLIENTS] [SYSTEMS]
set -euo pipefail
case "${1:-}" in --help|-h|"") echo "usage: tools/soak.sh BIN_DIR [SECONDS=600] [CLIENTS=200] [SYSTEMS=1000]"; exit 0 ;; esac
bin=$(cd "$1" && pwd)
seconds=${2:-600}
clients=${3:-200}
systems=${4:-1000}
work=$(mktemp -d /tmp/zav-soak.XXXXXX)
export PATH="$bin:$PATH" ZAV_RUNTIME_DIR="$work/rt" ZAV_KV_INVENTORY="$work/inv.db" ZAV_POPUP=none
export ZAV_RELAY_LIMIT=900 ZAV_PIPE_TIMEOUT=60
agent=""
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
kvinvgen --systems "$systems" --out "$ZAV_KV_INVENTORY" >/dev/null
mkdir -p "$work/agent" "$work/count" "$work/ref"
(cd "$work/agent" && exec zavhagnt > "$work/agent.log" 2>&1) &
agent=$!
for _ in $(seq 1200); do [ -S "$ZAV_RUNTIME_DIR/pipe/KAZPIPE" ] && break; sleep 0.1; done
[ -S "$ZAV_RUNTIME_DIR/pipe/KAZPIPE" ] || { echo "soak: the agent did not come up" >&2; cat "$work/agent.log" >&2; exit 1; }

runcmd() { echo "CM=RUNCMD,SQ=1,TX=($1)"; }
# The replies run alone, before any load: what every later one must equal.
# The first INITIAL of a domain opens its session (and says the agent's level
# and type); every later one, the one compared, only updates it.
zavhclnt $(runcmd "HEARTBEAT 0 HXDOMAIN=NOSESSION") > "$work/ref/heartbeat"
for d in 1 2 3 4 5; do
  zavhclnt $(runcmd "INITIAL HXDOMAIN=D$d STATUS=ACT SP=SP01") > /dev/null
  zavhclnt $(runcmd "INITIAL HXDOMAIN=D$d STATUS=ACT SP=SP01") > "$work/ref/initial$d"
done

probe() {  # VmRSS in kB and open descriptors of the agent
  echo "$(awk '/^VmRSS/{print $2}' "/proc/$agent/status") $(ls "/proc/$agent/fd" | wc -l)"
}
read -r rss0 fds0 < <(probe)

# A raw client: connects to the pipe and leaves (perl is in every Debian system).
raw_client() {
  perl -MSocket -e 'socket(my $s, AF_UNIX, SOCK_SEQPACKET, 0) or exit 1;
    connect($s, pack_sockaddr_un($ARGV[0])) or exit 1; exit 0' "$ZAV_RUNTIME_DIR/pipe/KAZPIPE"
}

# Each exchange may take at most until 60 s after the end; one still waiting
# then (queued behind the others at the relay mutex) is killed and counted
# as late, not compared.
bounded() { timeout -s KILL "$(( $1 - $(date +%s) + 60 ))" "${@:2}"; }

worker() {
  local id=$1 end=$2 kind=$(( $1 % 10 )) n=0 bad=0 late=0 out="$work/w$1" rc
  local d=$(( $1 % 5 + 1 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    rc=0
    case $kind in
      0|1|2|3)
        bounded "$end" zavhclnt $(runcmd "HEARTBEAT 0 HXDOMAIN=NOSESSION") > "$out" || rc=$?
        if [ $rc -eq 137 ]; then late=$((late + 1)); else
          cmp -s "$out" "$work/ref/heartbeat" || { bad=$((bad + 1)); cp "$out" "$work/count/mismatch.$id.$n"; }
        fi ;;
      4|5)
        bounded "$end" zavhclnt $(runcmd "INITIAL HXDOMAIN=D$d STATUS=ACT SP=SP01") > "$out" || rc=$?
        if [ $rc -eq 137 ]; then late=$((late + 1)); else
          cmp -s "$out" "$work/ref/initial$d" || { bad=$((bad + 1)); cp "$out" "$work/count/mismatch.$id.$n"; }
        fi ;;
      6)
        # A full rebuild and its updates; a broken framing rule says FRAMING ERROR.
        bounded "$end" zavhost "initial D$d SP01" "topology D$d 0 KVR=Y" "sync D$d" > "$out" 2>&1 || rc=$?
        if [ $rc -eq 137 ]; then late=$((late + 1));
        elif grep -q 'FRAMING ERROR' "$out"; then bad=$((bad + 1)); cp "$out" "$work/count/framing.$id.$n"; fi ;;
      7)
        zavhclnt $(runcmd "SEND TOPOLOGY 0 HXDOMAIN=D$d LEVEL=ALL") > /dev/null &
        sleep "0.00$(( RANDOM % 9 + 1 ))"
        kill -KILL $! 2>/dev/null || true
        wait $! 2>/dev/null || true ;;
      *)
        raw_client || true
        sleep 0.05 ;;
    esac
    n=$((n + 1))
  done
  echo "$kind $n $bad $late" > "$work/count/$id"
}

start=$(date +%s)
end=$(( start + seconds ))
workers=()
for i in $(seq "$clients"); do worker "$i" "$end" & workers+=($!); done
# The agent's memory and descriptors every 30 s: growth that goes on with
# the load is a leak, a level reached early is the working set.
( while kill -0 "${workers[0]}" 2>/dev/null; do
    sleep 30; echo "$(( $(date +%s) - start )) $(probe)" >> "$work/samples"
  done ) 2>/dev/null &
sampler=$!
wait "${workers[@]}" 2>/dev/null || true
kill "$sampler" 2>/dev/null || true
elapsed=$(( $(date +%s) - start ))

kill -0 "$agent" 2>/dev/null || { echo "soak: the agent died" >&2; tail "$work/agent.log" >&2; exit 1; }
# One more exchange alone: the agent still answers as it did at the start.
zavhclnt $(runcmd "HEARTBEAT 0 HXDOMAIN=NOSESSION") > "$work/after"
cmp -s "$work/after" "$work/ref/heartbeat" && alive=yes || alive=NO
read -r rss1 fds1 < <(probe)
# Connections of clients killed at the end may still be in the agent's hands:
# give it up to a minute to finish them before the last look.
for _ in $(seq 60); do read -r _ fds2 < <(probe); [ "$fds2" -le "$fds0" ] && break; sleep 1; done
read -r rss2 fds2 < <(probe)

cat "$work/count"/[0-9]* | awk -v s="$elapsed" -v c="$clients" -v r0="$rss0" -v r1="$rss1" -v f0="$fds0" \
    -v f1="$fds1" -v r2="$rss2" -v f2="$fds2" -v alive="$alive" '
  { n[$1 < 4 ? "heartbeat" : $1 < 6 ? "initial" : $1 == 6 ? "rebuild" : $1 == 7 ? "killed" : "raw"] += $2; bad += $3; late += $4; all += $2 }
  END {
    printf "soak: %d clients for %d s: %d exchanges (%.1f/s)\n", c, s, all, all / (s > 0 ? s : 1);
    printf "  heartbeat %d, initial %d, full rebuild %d, killed mid-reply %d, raw connect-and-leave %d\n",
           n["heartbeat"], n["initial"], n["rebuild"], n["killed"], n["raw"];
    printf "  mismatches and framing errors: %d; late (killed 60 s after the end): %d; the agent answers as at the start: %s\n", bad, late, alive;
    printf "  agent VmRSS %d kB -> %d kB, descriptors %d -> %d; settled: %d kB, %d descriptors\n", r0, r1, f0, f1, r2, f2;
  }'
echo "  samples (seconds, VmRSS kB, descriptors):" $(awk '{ printf "%s:%s/%s ", $1, $2, $3 }' "$work/samples" 2>/dev/null)
ls "$work/count" | grep -q -E '^(mismatch|framing)' && exit 1 || true
[ "$alive" = yes ]
