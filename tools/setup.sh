# Sourced by test.sh, demo.sh, bench.sh and fuzz.sh: installs the Debian
# packages the build needs, only those that are missing.
zav_packages="cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev \
libbenchmark-dev libsqlite3-dev sqlite3 libncurses-dev libarchive-dev nlohmann-json3-dev tmux scdoc graphviz dpkg-dev"

zav_setup() {
  local missing=() p
  for p in $zav_packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# zav_build DIR [cmake options...]: configure (once) and build everything into DIR.
zav_build() {
  local dir=$1; shift
  cmake -S "$zav_root" -B "$zav_root/$dir" "$@" >/dev/null
  cmake --build "$zav_root/$dir" -j"$(nproc)"
}

zav_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
