#!/usr/bin/env bash
# Builds the Debian package build/zav-agent_<version>_<arch>.deb (cpack -G DEB)
# and checks that it installs into a scratch root and runs from there.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in
  --help|-h) echo "usage: ./package.sh   (builds build/zav-agent_*.deb and tests it)"; exit 0 ;;
  "") ;;
  *) echo "package.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
zav_setup
zav_build build >/dev/null
cd "$zav_root/build"
rm -f zav-agent_*.deb
cpack -G DEB >/dev/null
deb=$(ls zav-agent_*.deb)
"$zav_root/tests/package/install_test.sh" "$deb"
echo "$zav_root/build/$deb"
