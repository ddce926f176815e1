# Package check shared by the project's scripts. As root, missing Debian packages are
# installed with apt-get; as any other user, the missing ones are named and the script stops.

# Everything the project builds and runs with: the demo and the test command need the same.
# libsndfile writes velmo-render's FLAC and AIFF outputs, and with sox and python3 checks its
# WAV files and plots in the tests (sox's play is also the README's player); python3 also reads
# the module file and makes the package.
# clang and lld (wasm-ld) build the core for WebAssembly that the package's page runs; nodejs
# runs it in the tests.
VELMO_PACKAGES=(cmake g++ make git python3 libgtest-dev libbenchmark-dev g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 wine64 pkg-config libsndfile1-dev sox clang lld nodejs)
# What only the test command needs: chromium opens the package's reference page as a reader's
# browser would, groff reads velmo-render's manual page for warnings, and clang-format and
# clang-tidy check the house style. Where Debian offers one for no such machine, the test that
# needs it is skipped.
VELMO_TEST_PACKAGES=(chromium groff-base clang-format clang-tidy)

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Like ensure_packages, except that a package the package lists do not hold (after an update)
# is named and left out instead of stopping the script.
ensure_packages_where_offered() {
  local missing=() offered=()
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -eq 0 ] || [ "$(id -u)" -ne 0 ]; then
    ensure_packages "${missing[@]}"
    return 0
  fi
  apt-get update -qq
  for pkg in "${missing[@]}"; do
    if apt-cache show "$pkg" >/dev/null 2>&1; then
      offered+=("$pkg")
    else
      echo "note: Debian offers no $pkg for this machine: the tests that need it are skipped" >&2
    fi
  done
  ensure_packages "${offered[@]}"
}
