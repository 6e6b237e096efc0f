#!/usr/bin/env bash
# ./demo.sh install: the sample product package installed unattended into a
# temporary drive map (A: and B: the two diskettes, C: the boot drive).
set -euo pipefail
zav_root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$zav_root/build/bin"
pkg="$zav_root/sim/package"
work=$(mktemp -d /tmp/zav-install-demo.XXXXXX)
trap 'exec 3<&- 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/a" "$work/b" "$work/c" "$work/desktop" "$work/rt"
chmod 700 "$work/rt"
cp -r "$pkg/disk1/." "$work/a/"
cp -r "$pkg/disk2/." "$work/b/"
cp "$pkg/drivec/CONFIG.SYS" "$work/c/"
cp "$bin/UNPACK.EXE" "$work/a/"
cp "$zav_root/build/lib/testins.dll" "$work/a/"
tar -cf "$work/a/PROGRAMS.TAR" -C "$pkg/programs" .

export ZAV_DRIVES="A=$work/a,B=$work/b,C=$work/c:hpfs" ZAV_BOOT=C
export ZAV_DESKTOP_DIR="$work/desktop" ZAV_RUNTIME_DIR="$work/rt" ZAV_UI=plain
export COMSPEC="$bin/zavcmd" ZAV_TIME_SCALE=10 LOG_FILE="$work/respfile.log"
export LOG_MESSAGE_FILE="$zav_root/sim/package/respfile.msg"

# The product's network interface: it waits on its event semaphore (a FIFO).
mkdir -p "$work/rt/SEM32/QTLK"
mkfifo -m 600 "$work/rt/SEM32/QTLK/NETIPC.SEM"
exec 3<>"$work/rt/SEM32/QTLK/NETIPC.SEM"

echo "== korvalst /R:A:\\SAMPLE.RSP /S:A:\\ /L1:C:\\INSTALL.LOG   (the prompt for disk 2 is answered with B:\\)"
status=0
echo 'B:\' | "$bin/korvalst" '/R:A:\SAMPLE.RSP' '/S:A:\' '/L1:C:\INSTALL.LOG' || status=$?
echo "exit status: $status (0: installed)"
posts=$(timeout 1 dd bs=1 count=16 iflag=nonblock <&3 2>/dev/null | wc -c || true)
echo "network interface semaphore posted: $posts time(s)"

echo
echo "== The install log (C:\\INSTALL.LOG)"
cat "$work/c/INSTALL.LOG"
echo
echo "== Installed files (C:\\KORVAL)"
(cd "$work/c/KORVAL" && find . -type f | sort)
echo
echo "== The script's commands, as they were called (C:\\KORVAL\\DATA\\COMMANDS.LOG)"
cat "$work/c/KORVAL/DATA/COMMANDS.LOG" 2>/dev/null || echo "(none)"
echo
echo "== Desktop objects ($ZAV_DESKTOP_DIR)"
(cd "$work/desktop" && find . -type f | sort | while IFS= read -r f; do echo "-- $f"; cat "$f"; done)
echo
echo "== CONFIG.SYS merge (diff CONFIG.RPS CONFIG.SYS)"
diff -u --label CONFIG.RPS --label CONFIG.SYS "$work/c/CONFIG.RPS" "$work/c/CONFIG.SYS" || true
exit "$status"
