#!/usr/bin/env bash
# cmake --install into a new prefix (with a space in its path) puts exactly velmo-render, its
# runner beside the module, the manual page and the bash completion in their places; the
# installed program, run from elsewhere with no variable naming its runner, renders what the
# build's program renders; the page reads without a warning and the completion completes.
# Usage: install_test.sh BUILD_DIR native|windows REFERENCE_PROGRAM [SOURCE_DIR]
set -euo pipefail
build="$1"
kind="$2"
reference="$3"
source_dir="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix="$work/the prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || fail "cmake --install failed: $(cat "$work/install.log")"

# Exactly these files, and nothing else.
expected=(bin/velmo-render share/man/man1/velmo-render.1
  share/bash-completion/completions/velmo-render)
if [ "$kind" = windows ]; then
  expected+=(lib/velmo-render/velmo-runner.exe lib/velmo-render/QuorlAPI.dll
    lib/velmo-render/QuorlAudio.dll "lib/velmo-render/velmo~.qext64" lib/velmo-render/wine-run
    lib/velmo-render/wineserver)
else
  expected+=(lib/velmo-render/velmo-runner)
fi
installed="$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)"
wanted="$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)"
[ "$installed" = "$wanted" ] || fail "installed files differ: $(diff <(echo "$wanted") <(echo "$installed"))"
for program in bin/velmo-render lib/velmo-render/velmo-runner lib/velmo-render/wine-run; do
  [ ! -e "$prefix/$program" ] || [ -x "$prefix/$program" ] || fail "$program is not executable"
done

mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$reference" 0.25 0.75 --in1 sine:40:0.4:0.3 --frames 480 -o built.f64 -q \
  || fail "the build's program failed"

# The installed program finds its runner from its own folder: no variable points anywhere.
unset VELMO_RENDER_RUNNER VELMO_RENDER_LAUNCHER VELMO_RENDER_PROGRAM
if [ "$kind" = windows ]; then
  # The installed launcher keeps its prefix in the user's cache: here, a link to the prefix the
  # tree's launcher uses, made already, so that no new prefix is set up for this test.
  "$source_dir/scripts/wine-run" --prepare || fail "the build's Wine prefix cannot be made"
  made="${VELMO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo/wineprefix}"
  export XDG_CACHE_HOME="$work/cache"
  mkdir -p "$XDG_CACHE_HOME/velmo"
  ln -s "$made" "$XDG_CACHE_HOME/velmo/wineprefix"
  unset VELMO_WINEPREFIX
fi
version="$("$prefix/bin/velmo-render" --version)" || fail "--version failed"
[[ "$version" == "velmo-render "* ]] || fail "--version printed: $version"
"$prefix/bin/velmo-render" 0.25 0.75 --in1 sine:40:0.4:0.3 --frames 480 -o installed.f64 \
  2>stderr.txt || fail "the installed program failed: $(cat stderr.txt)"
grep -qF "velmo-render: 480 frames" stderr.txt || fail "no summary: $(cat stderr.txt)"
cmp -s installed.f64 built.f64 || fail "the installed program renders differently"
if [ "$kind" = windows ]; then
  [ ! -e "$prefix/lib/build" ] || fail "the installed launcher made a prefix inside the install"
fi

# The page reads without a warning.
if command -v groff >/dev/null; then
  warnings="$(LC_ALL=C groff -man -Tutf8 -ww -z "$prefix/share/man/man1/velmo-render.1" 2>&1)"
  [ -z "$warnings" ] || fail "groff warns of the manual page: $warnings"
fi

# The completion completes option names, file names after an option that takes a file, nothing
# after an option whose value is not a file, and nothing after --.
touch output-file.wav
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velmo_render
    printf "%s\n" "${COMPREPLY[@]}"' completion \
    "$prefix/share/bash-completion/completions/velmo-render" velmo-render "$@"
}
[ "$(complete_words --plot-w)" = "--plot-window" ] || fail "--plot-w: $(complete_words --plot-w)"
[ "$(complete_words -o output-f)" = "output-file.wav" ] || fail "-o output-f: $(complete_words -o output-f)"
[ -z "$(complete_words --rate "")" ] || fail "--rate offers: $(complete_words --rate "")"
[ -z "$(complete_words -- --q)" ] || fail "a word after -- is completed"
echo "installed and ran from $prefix"
