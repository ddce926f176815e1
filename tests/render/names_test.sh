#!/usr/bin/env bash
# velmo-render with the file names, folders and limits of a Linux command: every name is a byte
# string (case, backslashes, trailing dots, colons, the characters and names Windows reserves,
# bytes that are not UTF-8), symbolic links resolve as the kernel resolves them, the umask
# holds, an output that names an input by any name is refused before the render, a deleted
# working directory is an error for a relative path only, a file-size limit is a write error,
# and raw doubles stream from standard input.
# Usage: names_test.sh PROGRAM (the program, or the launcher, to run)
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'cd /; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
render() { "$program" --frames 48 --quiet "$@"; }

render -o reference.f64 || fail "the reference run"
size=$((48 * 8))

# ---- output names: each is written as the very name given, and nothing else changes ----
mkdir dt. lnk-target lnk-target/deep
ln -s lnk-target/deep lnk
names=(
  'Take.f64' 'back\slash.f64' 'dt./y.f64' 'c:take1.f64' 'q?*"<>|.f64' 'CON.f64' 'nul.f64'
  'com1.f64' 'aux.f64' 'trailing.f64.' 'lnk/../via-link.f64' $'\xff\xfe-not-utf8.f64'
)
# .f64. has no .f64 extension: it is refused as an output type, which is a name case too.
render 0.5 0.5 --in0 const:0.3 -o take.f64 && cp take.f64 take.saved
for name in "${names[@]}"; do
  if [ "$name" = 'trailing.f64.' ]; then
    status=0
    render -o "$name" 2>err.txt || status=$?
    [ "$status" = 2 ] || fail "-o $name: status $status"
    continue
  fi
  render -o "$name" 2>err.txt || fail "-o $name: $(cat err.txt)"
done
cmp -s take.f64 take.saved || fail "-o Take.f64 replaced take.f64"
for name in 'Take.f64' 'back\slash.f64' 'dt./y.f64' 'c:take1.f64' 'q?*"<>|.f64' 'CON.f64' \
  'nul.f64' 'com1.f64' 'aux.f64' $'\xff\xfe-not-utf8.f64'; do
  cmp -s "$name" reference.f64 || fail "-o $name did not write that very name"
done
# lnk/../ is the folder above the link's target, as the kernel resolves it, not the text.
cmp -s lnk-target/via-link.f64 reference.f64 || fail "lnk/../via-link.f64 was not resolved through the link"
[ ! -e via-link.f64 ] || fail "lnk/../via-link.f64 was resolved as text"
[ ! -e back ] || fail "a backslash became a folder separator"
[ ! -e dt ] || fail "a trailing dot was dropped"

# ---- input names: case matters, reserved names are files like any other ----
cp reference.f64 aux.f64
cp reference.f64 nul.f64
render 0.25 0.75 --in1 aux.f64 -o from-aux.f64 || fail "--in1 aux.f64"
render 0.25 0.75 --in1 nul.f64 -o from-nul.f64 || fail "--in1 nul.f64"
cmp -s from-aux.f64 from-nul.f64 || fail "aux.f64 and nul.f64 read differently"
status=0
render --in1 TAKE.F64 -o never.f64 2>err.txt || status=$?
[ "$status" = 2 ] || fail "--in1 TAKE.F64 with only take.f64 present: status $status"
grep -qF -- "--in1 TAKE.F64: cannot open: No such file or directory" err.txt || fail "$(cat err.txt)"
[ ! -e never.f64 ] || fail "a failed run wrote its output"

# ---- the umask holds for each new file ----
for mask in 077 022; do
  (umask "$mask" && render -o "mask$mask.f64") || fail "umask $mask"
done
[ "$(stat -c %a mask077.f64)" = 600 ] || fail "umask 077 gave $(stat -c %a mask077.f64)"
[ "$(stat -c %a mask022.f64)" = 644 ] || fail "umask 022 gave $(stat -c %a mask022.f64)"

# ---- an output that names an input, by any name, is refused before the render ----
ln -s take.f64 take-link.f64
ln take.f64 take-hard.f64
for alias in take.f64 take-link.f64 take-hard.f64 "$work/take.f64" ./dt./../take.f64; do
  status=0
  render --in1 take.f64 -o "$alias" 2>err.txt || status=$?
  [ "$status" = 2 ] || fail "-o $alias over --in1 take.f64: status $status"
  [ "$(cat err.txt)" = "velmo-render: error: -o $alias names the same file as --in1 take.f64, which it would replace" ] \
    || fail "-o $alias: $(cat err.txt)"
done
# A plot is an .svg: it names an input only through a link.
ln -s take.f64 take-plot.svg
status=0
render --in2 take.f64 --plot take-plot.svg 2>err.txt || status=$?
[ "$status" = 2 ] || fail "--plot over --in2 take.f64 through a link: status $status"
[ "$(cat err.txt)" = "velmo-render: error: --plot take-plot.svg names the same file as --in2 take.f64, which it would replace" ] \
  || fail "--plot take-plot.svg: $(cat err.txt)"
cmp -s take.f64 take.saved || fail "an input was replaced"

# ---- standard input as a source of raw doubles ----
render 0.25 0.75 --in1 - -o from-stdin.f64 <reference.f64 || fail "--in1 - from a file"
cat reference.f64 | render 0.25 0.75 --in1 - -o from-pipe.f64 || fail "--in1 - from a pipe"
render 0.25 0.75 --in1 reference.f64 -o from-named.f64
cmp -s from-stdin.f64 from-named.f64 || fail "--in1 - reads otherwise than the file"
cmp -s from-pipe.f64 from-named.f64 || fail "--in1 - from a pipe reads otherwise than the file"
status=0
head -c 80 reference.f64 | render --in0 - -o short.f64 2>err.txt || status=$?
[ "$status" = 1 ] || fail "a short standard input: status $status"
[ "$(cat err.txt)" = "velmo-render: error: --in0 -: ends after 10 samples, fewer than the 48 frames to render" ] \
  || fail "a short standard input: $(cat err.txt)"

status=0
render --in0 - --in2 - -o two.f64 <reference.f64 2>err.txt || status=$?
[ "$status" = 2 ] || fail "two inlets from standard input: status $status"
[ "$(cat err.txt)" = "velmo-render: error: --in2 -: standard input is --in0's already" ] || fail "$(cat err.txt)"
# A plot that cannot be written stops -o - before its first byte.
mkdir plot-folder.svg
status=0
render -o - --plot plot-folder.svg >stream.wav 2>err.txt || status=$?
[ "$status" = 1 ] || fail "-o - with a folder as its plot: status $status"
[ ! -s stream.wav ] || fail "-o - wrote $(wc -c <stream.wav) bytes before its plot failed"

# ---- a file-size limit is an ordinary write error: the old file stays, no temporary ----
printf 'old big' >big.f64
status=0
(ulimit -f 8 && "$program" --frames 100000 --quiet -o big.f64) 2>err.txt || status=$?
[ "$status" = 1 ] || fail "a write past the size limit: status $status"
grep -qF "velmo-render: error: -o big.f64: cannot write: File too large" err.txt || fail "$(cat err.txt)"
[ "$(cat big.f64)" = "old big" ] || fail "the size limit cost the old file"
[ -z "$(ls -A | grep velmo)" ] || fail "a temporary was left: $(ls -A | grep velmo)"
# The same through libsndfile's writers (a length FLAC cannot squeeze into the limit).
for big in big.aiff big.flac; do
  printf 'old big' >"$big"
  status=0
  (ulimit -f 8 && "$program" --frames 2000000 -b 24 --quiet -o "$big") 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "$big: a write past the size limit: status $status"
  grep -qF "velmo-render: error: -o $big: cannot write: File too large" err.txt || fail "$(cat err.txt)"
  [ "$(cat "$big")" = "old big" ] || fail "$big: the size limit cost the old file"
  [ -z "$(ls -A | grep velmo)" ] || fail "$big: a temporary was left: $(ls -A | grep velmo)"
done

# ---- the caller's temporary folder and Wine settings do not matter ----
TMPDIR=/nonexistent WINEARCH=win32 WINEDEBUG=+all WINEPREFIX=/nonexistent \
  render -o env.f64 || fail "a run with TMPDIR, WINEARCH, WINEDEBUG and WINEPREFIX set"
cmp -s env.f64 reference.f64 || fail "the environment changed the output"
# An argument of 16,500 four-byte characters reaches the box whole.
long="$(printf '\xf0\x9f\x98\x80%.0s' $(seq 1 16500))"
render 0.25 0.75 "$long" -o long.f64 2>/dev/null || fail "a long argument"
"$program" 0.25 0.75 "$long" --frames 48 -o long.f64 2>err.txt
[ "$(wc -c <err.txt)" -gt 66000 ] || fail "the long argument was not named whole in its warning"

# ---- a working directory much longer than Windows takes, and one deleted ----
deep="$work/$(printf 'folder-of-a-long-name-%.0s/' $(seq 1 20))"
mkdir -p "$deep"
(cd "$deep" && render -o deep.f64) || fail "a working directory of ${#deep} bytes"
cmp -s "$deep/deep.f64" reference.f64 || fail "the deep output"
mkdir gone
status=0
(cd gone && rmdir ../gone && "$program" --frames 48 -o x.f64) 2>err.txt || status=$?
[ "$status" = 1 ] || fail "a deleted working directory: status $status"
# (A launcher script's shell may say so too, before the program does.)
[ "$(tail -n 1 err.txt)" = "velmo-render: error: -o x.f64: a relative path, but the working directory no longer exists" ] || fail "$(cat err.txt)"
# With every path absolute, the run works all the same.
mkdir gone
(cd gone && rmdir ../gone && "$program" --frames 48 --quiet --in1 "$work/reference.f64" \
  -o "$work/from-gone.f64") 2>err.txt || fail "absolute paths from a deleted working directory: $(cat err.txt)"
render --in1 reference.f64 -o from-here.f64
cmp -s "$work/from-gone.f64" from-here.f64 || fail "a run from a deleted working directory rendered otherwise"
echo "file names and streams behave as on Linux in $work"
