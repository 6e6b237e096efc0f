#!/usr/bin/env bash
# The packages checked as a Debian maintainer checks them: systemd-analyze
# verify on both units and lintian on both packages, with no error and no
# warning (the overrides, each with its reason, ship in the packages).
# A missing tool skips the test (exit 77), except in CI, where it fails.
#
# usage: check_test.sh DIR     (DIR holds the two .deb files)
set -euo pipefail
dir=$(realpath "$1")
root=$(mktemp -d /tmp/zav-pkg-check.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() { echo "check_test: $*" >&2; exit 1; }
for tool in systemd-analyze lintian; do
  if ! command -v "$tool" >/dev/null; then
    [ -n "${CI:-}" ] && fail "$tool is missing (tools/setup.sh installs it for ./test.sh)"
    echo "check_test: $tool is not installed: skipped (./test.sh installs it)"
    exit 77
  fi
done

for deb in "$dir"/*.deb; do dpkg -x "$deb" "$root/fs"; done
# verify needs the program at ExecStart to exist: point it into the root.
for unit in zavhagnt zavhsvc; do
  sed "s|^ExecStart=/usr/|ExecStart=$root/fs/usr/|" "$root/fs/lib/systemd/system/$unit.service" > "$root/$unit.service"
  systemd-analyze verify --man=no "$root/$unit.service" || fail "systemd-analyze verify $unit.service"
done

# Every tag of severity warning or above fails.
lintian --fail-on error,warning --tag-display-limit 0 "$dir"/*.deb || fail "lintian"
echo "check_test: both units verify, lintian is clean"
