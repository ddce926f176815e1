# Package check shared by the project's scripts. As root, missing Debian packages are
# installed with apt-get; as any other user, the missing ones are named and the script stops.

# Everything the project builds and runs with: the demo and the test command need the same.
# libsndfile, sox and python3 check velmo-render's WAV files and plots in the tests; python3
# also reads the module file and makes the package.
VELMO_PACKAGES=(cmake g++ make git python3 libgtest-dev libbenchmark-dev libcli11-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 pkg-config libsndfile1-dev sox)

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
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
