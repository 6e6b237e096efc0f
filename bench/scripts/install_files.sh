#!/usr/bin/env bash
# Whole runs of the installer against their floors, alternately, several rounds:
#   - korvalst copying 2,000 small files (4 KiB; one CL line each) against
#     `cp -r` of the same directory, and against `cp -r` followed by one
#     syncfs of that file system (`sync -f`): korvalst makes every file
#     durable, so the second floor is what durability costs (goal: at most
#     1.1x that floor);
#   - UNPACK.EXE unpacking a 256 MiB tar against `tar -xf` (goal: at least
#     80% of the floor's speed, i.e. time ratio at most 1.25).
# Usage: install_files.sh BIN_DIR
set -euo pipefail
bin=${1:?usage: install_files.sh BIN_DIR}
work=$(mktemp -d /tmp/zav-install-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
rounds=${ZAV_BENCH_ROUNDS:-7}

mkdir -p "$work/a" "$work/c" "$work/rt" && chmod 700 "$work/rt"
{ echo "Product [P]"; echo "[==]"; echo "Disk"; echo "[==]"; echo "NULL P"; } > "$work/a/install.ini"
head -c 4096 /dev/urandom > "$work/block"
for i in $(seq 2000); do
  cp "$work/block" "$work/a/F$i.DAT"
  echo "   CL $i 1 F$i.DAT" >> "$work/a/install.ini"
done
echo "Package = P" > "$work/a/R.RSP"
export ZAV_DRIVES="A=$work/a,C=$work/c" ZAV_RUNTIME_DIR="$work/rt" ZAV_UI=plain ZAV_TIME_SCALE=1000

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=0; floor=0; dfloor=0; pairs=(); dpairs=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/c/KORVAL" "$work/floor"; sync
  t0=$(now); "$bin/korvalst" '/R:A:\R.RSP' '/S:A:\' > /dev/null < /dev/null; t1=$(now)
  cp -r "$work/a" "$work/floor"; t2=$(now)
  sync -f "$work/floor"; t3=$(now)
  ours=$(awk -v s="$ours" -v a="$t0" -v b="$t1" 'BEGIN { print s + b - a }')
  floor=$(awk -v s="$floor" -v a="$t1" -v b="$t2" 'BEGIN { print s + b - a }')
  dfloor=$(awk -v s="$dfloor" -v a="$t1" -v b="$t3" 'BEGIN { print s + b - a }')
  pairs+=("$(awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { print (b - a) / (c - b) }')")
  dpairs+=("$(awk -v a="$t0" -v b="$t1" -v c="$t3" 'BEGIN { print (b - a) / (c - b) }')")
done
echo "2000 small files: korvalst ${ours}s, cp -r ${floor}s over $rounds rounds; time ratio $(ratio "$ours" "$floor"), median of the pairs $(printf '%s\n' "${pairs[@]}" | median)"
echo "2000 small files: korvalst ${ours}s, cp -r then syncfs ${dfloor}s; time ratio $(ratio "$ours" "$dfloor"), median of the pairs $(printf '%s\n' "${dpairs[@]}" | median) (goal <= 1.1)"

mkdir -p "$work/tree"
for i in $(seq 16); do head -c $((16 << 20)) /dev/urandom > "$work/tree/part$i.bin"; done
tar -cf "$work/big.tar" -C "$work/tree" .
rm -rf "$work/tree" "$work/a" "$work/floor" "$work/c"
ours=0; floor=0
for _ in $(seq "$rounds"); do
  rm -rf "$work/u1" "$work/u2"; mkdir -p "$work/u2"; sync
  t0=$(now); "$bin/UNPACK.EXE" "$work/big.tar" "$work/u1"; t1=$(now)
  tar -xf "$work/big.tar" -C "$work/u2"; t2=$(now)
  ours=$(awk -v s="$ours" -v a="$t0" -v b="$t1" 'BEGIN { print s + b - a }')
  floor=$(awk -v s="$floor" -v a="$t1" -v b="$t2" 'BEGIN { print s + b - a }')
done
echo "256 MiB tar: UNPACK.EXE ${ours}s, tar -xf ${floor}s over $rounds rounds; speed ratio $(ratio "$floor" "$ours") (goal >= 0.8)"
