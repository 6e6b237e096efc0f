#!/usr/bin/env bash
# Builds the Debian packages build/zav-agent_<version>_<arch>.deb (the product)
# and build/zav-agent-standins_<version>_<arch>.deb (the stand-ins for trying
# it) with cpack, tries them in a scratch root and checks them with lintian
# and systemd-analyze.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"
case "${1:-}" in
  --help|-h) echo "usage: ./package.sh   (builds build/zav-agent*_*.deb and tests them)"; exit 0 ;;
  "") ;;
  *) echo "package.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
esac
zav_setup $zav_package_tools
zav_build build
cd "$zav_root/build"
rm -f zav-agent_*.deb zav-agent-standins_*.deb
echo "Packaging (cpack) ..."
cpack -G DEB >/dev/null
"$zav_root/tests/package/install_test.sh" "$zav_root/build"
"$zav_root/tests/package/check_test.sh" "$zav_root/build"
ls "$zav_root"/build/zav-agent*_*.deb
