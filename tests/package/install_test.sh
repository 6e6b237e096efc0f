#!/usr/bin/env bash
# The Debian packages as an administrator meets them: what each holds (the
# product without the stand-ins, docs, compressed man pages, the kernel
# library's SONAME, settings files as conffiles, a unit PATH without
# repeats), and, unpacked together into a scratch root (dpkg -x; nothing of
# the build tree on any path), every program answers --version, the man pages
# open, and a short session runs from the installed files alone.
#
# usage: install_test.sh DIR     (DIR holds zav-agent_*.deb and zav-agent-standins_*.deb;
#                                 ./package.sh runs it; so does ctest)
set -euo pipefail
dir=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
product=$(ls "$dir"/zav-agent_*.deb)
standins=$(ls "$dir"/zav-agent-standins_*.deb)
root=$(mktemp -d /tmp/zav-pkg-test.XXXXXX)
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }
version=$(dpkg-deb -f "$product" Version)
files() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
files "$product" > "$root/product.files"
files "$standins" > "$root/standins.files"
has() { grep -qx "$2" "$root/$1.files" || fail "$1 package lacks $2"; }

# What each package holds.
depends=$(dpkg-deb -f "$standins" Depends)
[ "${depends%%,*}" = "zav-agent (= $version)" ] || fail "stand-ins depend on $(dpkg-deb -f "$standins" Depends)"
for p in product standins; do
  pkg=zav-agent; [ $p = standins ] && pkg=zav-agent-standins
  has $p "/usr/share/doc/$pkg/copyright"
  has $p "/usr/share/doc/$pkg/changelog.gz"
  if grep -E '^/usr/share/man/.*[^/]$' "$root/$p.files" | grep -v '\.gz$'; then fail "$p: man pages not compressed"; fi
done
if grep -E '^/usr/(libexec|lib/zav)/' "$root/product.files"; then fail "the product package holds stand-ins"; fi
for f in /usr/bin/zavhagnt /usr/bin/zavhclnt /usr/bin/zavgset /usr/bin/zavglog /usr/bin/zavhsvc /usr/bin/korvalst \
         /usr/bin/zavcmd /usr/bin/thrdump /usr/lib/libzavgras.so.1.0.0 /usr/lib/libzavgras.so.1 \
         /lib/systemd/system/zavhagnt.service /lib/systemd/system/zavhsvc.service /etc/default/zavhagnt \
         /etc/default/zavhsvc /etc/zav/zavhsvc.ini /usr/share/man/man8/zavhagnt.8.gz /usr/share/man/man1/zavglog.1.gz; do
  has product "$f"
done
if grep -x '/usr/lib/libzavgras.so' "$root/product.files"; then fail "the development link libzavgras.so is packaged"; fi
for f in /usr/libexec/zav/KVRSYSCL /usr/libexec/zav/zavhost /usr/libexec/zav/UNPACK.EXE /usr/lib/zav/standins/libbrlxsv.so \
         /usr/lib/zav/standins/libqntapi.so /usr/share/man/man1/zavhost.1.gz /usr/share/man/man1/KVPROCCL.1.gz; do
  has standins "$f"
done
dpkg-deb --ctrl-tarfile "$product" | tar -xO ./conffiles > "$root/conffiles"
[ "$(sort "$root/conffiles")" = "$(printf '/etc/default/zavhagnt\n/etc/default/zavhsvc\n/etc/zav/zavhsvc.ini')" ] ||
  fail "conffiles: $(cat "$root/conffiles")"

dpkg -x "$product" "$root/fs"
dpkg -x "$standins" "$root/fs"
usr="$root/fs/usr"
# The changelog's newest entry is this version.
top=$(zcat "$usr/share/doc/zav-agent/changelog.gz" | head -1)
[ "$top" = "${top/($version)/}" ] && fail "the changelog's newest entry is not $version: $top"
# The kernel library: versioned SONAME, the programs record it.
soname=$(objdump -p "$usr/lib/libzavgras.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libzavgras.so.1 ] || fail "SONAME '$soname'"
needed=$(objdump -p "$usr/bin/zavhagnt" | awk '$1 == "NEEDED" {print $2}')
grep -qx libzavgras.so.1 <<<"$needed" || fail "zavhagnt does not need libzavgras.so.1: $needed"
# Each unit's PATH names a directory once.
for unit in zavhagnt zavhsvc; do
  path=$(sed -n 's/^Environment=PATH=//p' "$root/fs/lib/systemd/system/$unit.service")
  [ -n "$path" ] || fail "$unit.service sets no PATH"
  [ -z "$(tr ':' '\n' <<<"$path" | sort | uniq -d)" ] || fail "$unit.service PATH repeats a directory: $path"
done

# Only the unpacked tree: no build directory, no inherited settings.
run() { env -i HOME="$root" PATH="$usr/libexec/zav:$usr/bin:/usr/bin:/bin" ZAV_POPUP=none \
            ZAV_RUNTIME_DIR="$root/rt" ZAV_KV_INVENTORY="$root/inv.db" ZAV_TIME_SCALE=60 \
            ZAV_SNA_LIBRARY="$usr/lib/zav/standins/libbrlxsv.so" "$@"; }

for p in zavhagnt zavhclnt zavgset zavglog; do
  [ "$(run "$usr/bin/$p" --version)" = "$p $version" ] || fail "$p --version"
done
for page in man8/zavhagnt.8 man1/zavglog.1 man1/zavhclnt.1 man1/zavgset.1 man1/KVPROCCL.1; do
  text=$(MANPATH="$usr/share/man" MANWIDTH=80 man "$(basename "${page%.*}")" 2>/dev/null || true)
  grep -q NAME <<<"$text" || fail "man page $page"
done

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
(cd "$root/agent" && exec env -i PATH="$usr/libexec/zav:$usr/bin:/usr/bin:/bin" \
   ZAV_POPUP=none ZAV_RUNTIME_DIR="$root/rt" ZAV_KV_INVENTORY="$root/inv.db" ZAV_TIME_SCALE=60 \
   ZAV_SNA_LIBRARY="$usr/lib/zav/standins/libbrlxsv.so" KAZKV_TRACE="-ENTRY_TRACE -TRACE_LEVEL_1" \
   "$usr/bin/zavhagnt" > "$root/agent.log" 2>&1) &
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
# The lister from the installed files, over a database written by the
# installed qntmkdb: the groupware library stand-in and its message table are
# found, so the report shows its lines, not message numbers.
mkdir -p "$root/lister"
run qntmkdb "$here/../../sim/qntapi/samples/build118/NAMES.txt" "$root/lister/NAMES.LGD" >/dev/null ||
  fail "qntmkdb from the package"
run ZAV_QNT_DATA="$root/lister" "$usr/bin/thrdump" > "$root/lister.txt" 2>&1 || fail "thrdump exit status $?: $(cat "$root/lister.txt")"
if grep -q '^message 130' "$root/lister.txt"; then fail "thrdump printed message numbers: $(head -5 "$root/lister.txt")"; fi
[ "$(wc -l < "$root/lister.txt")" -gt 4 ] || fail "thrdump printed no report: $(cat "$root/lister.txt")"
echo "install_test: $(basename "$product") and $(basename "$standins") install and run"
