# Sourced by test.sh, demo.sh, bench.sh, fuzz.sh and package.sh: installs the
# Debian packages the build needs (only those that are missing), configures
# once and builds with CMake's own progress lines.
zav_packages="cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev \
libbenchmark-dev libsqlite3-dev sqlite3 libncurses-dev libarchive-dev nlohmann-json3-dev tmux scdoc graphviz dpkg-dev \
libcpp-httplib-dev"
# What the package test needs beyond the build: Debian's package checker and
# systemd-analyze (test.sh and package.sh ask for them).
zav_package_tools="lintian systemd"
# What the tests need beyond the build, in every test build: a real browser
# for the host console's page (test.sh asks for it).
zav_test_tools="chromium"

# zav_setup [PACKAGE...]: installs the build's packages and the named extra ones.
zav_setup() {
  local missing=() p
  for p in $zav_packages "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# zav_configure DIR [cmake options...]: runs CMake's configure step only when
# DIR has never been configured or was configured with other options; the
# build step re-runs it by itself when a CMakeLists.txt changed.
zav_configure() {
  local name=$1; shift
  local dir=$zav_root/$name
  local stamp="$dir/.zav-configured-with" want="$*"
  if [ -f "$dir/CMakeCache.txt" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  echo "Configuring $name/ ..."
  cmake -S "$zav_root" -B "$dir" "$@" >/dev/null
  printf '%s' "$want" > "$stamp"
}

# zav_build DIR [cmake options...]: configure (when needed) and build everything into DIR.
zav_build() {
  local dir=$1
  zav_configure "$@"
  cmake --build "$zav_root/$dir" -j"$(nproc)"
}

# zav_build_targets DIR TARGET...: builds only those targets (and what they
# need), showing CMake's percentage lines of the work done, for the demos.
zav_build_targets() {
  local dir=$1; shift
  zav_configure "$dir"
  echo "Building $* ($dir/) ..."
  # A changed CMakeLists.txt is read first (it may define the target).
  cmake --build "$zav_root/$dir" --target cmake_check_build_system >/dev/null
  cmake --build "$zav_root/$dir" -j"$(nproc)" --target "$@" |
    { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking|Generating)' || true; }
  return "${PIPESTATUS[0]}"
}

zav_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
