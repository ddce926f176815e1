#!/usr/bin/env bash
# The Linux launcher of velmo-render, run from a directory outside the project: absolute and
# relative paths reach the program intact and are named as typed, the exit status passes
# through, a failed run leaves no output file, -o - streams the WAV, a command line longer than
# Windows passes reaches the program whole, a module elsewhere (and modules that are not
# velmo~) load through the Windows runner, no Wine process stays behind or holds a descriptor
# of a run, and another user runs the same build in a Wine prefix of their own.
set -euo pipefail
launcher="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$launcher" 0.25 0.75 --frames 480 -o "$work/absolute.f64" --plot relative.svg 2>stderr.txt \
  || fail "render failed: $(cat stderr.txt)"
# Messages name files as they were typed, not as Wine sees them.
grep -qF "; wrote $work/absolute.f64; plotted relative.svg" stderr.txt \
  || fail "the summary does not name the files as typed: $(cat stderr.txt)"
[ "$(stat -c %s absolute.f64)" = $((480 * 8)) ] || fail "absolute.f64 has the wrong size"
grep -q "</svg>" relative.svg || fail "relative.svg is not a complete SVG"

# A source file given by absolute path, as --in0 FILE and as --in0=FILE.
"$launcher" 0.25 0.75 --in0 "$work/absolute.f64" -o copy1.f64 --quiet || fail "--in0 FILE"
"$launcher" 0.25 0.75 "--in0=$work/absolute.f64" -o copy2.f64 --quiet || fail "--in0=FILE"
cmp -s copy1.f64 copy2.f64 || fail "the two ways of naming the file differ"

set +e
"$launcher" --in1 "$work/missing.wav" -o "$work/never.wav" 2>stderr.txt
status=$?
set -e
[ "$status" -ne 0 ] || fail "a missing input file did not fail"
grep -qF -- "--in1 $work/missing.wav: cannot open" stderr.txt \
  || fail "unexpected message: $(cat stderr.txt)"
[ "$(wc -l <stderr.txt)" = 1 ] || fail "the message is not one line"
[ ! -e never.wav ] && [ ! -e never.wav.partial ] || fail "a failed run left an output file"

# A WAV stream on standard output is the WAV file, byte for byte, also through Wine.
for bits in 16 32f; do
  "$launcher" 0.25 0.75 --frames 4801 --bits "$bits" -o "$work/file.wav" 2>/dev/null \
    || fail "-o file.wav"
  "$launcher" 0.25 0.75 --frames 4801 --bits "$bits" -o - >piped.wav 2>/dev/null || fail "-o -"
  cmp -s piped.wav file.wav || fail "-o - differs from -o file.wav with --bits $bits"
done

# A command line longer than Windows passes reaches the program whole: only the module file
# crosses to Windows.
"$launcher" $(printf 'x%.0s ' $(seq 1 11000)) --frames 480 -o "$work/long.f64" 2>stderr.txt \
  || fail "a long command line: $(head -c 300 stderr.txt)"
[ "$(grep -c "creation argument 'x'" stderr.txt)" = 11000 ] || fail "the long command line was cut"

# A copy of the module elsewhere, named with spaces and non-ASCII characters, by absolute path.
module_folder="$work/copy of the module é"
mkdir "$module_folder"
module="$(dirname "$VELMO_RENDER_RUNNER")/velmo~.qext64"
[ -f "$module" ] || module="$(dirname "$VELMO_RENDER_RUNNER")/../bin/velmo~.qext64"
cp "$module" "$module_folder/renamed é.qext64"
"$launcher" 0.25 0.75 --frames 480 --module "$module_folder/renamed é.qext64" -o copied.f64 \
  --quiet || fail "--module with an absolute path elsewhere"
cmp -s copied.f64 absolute.f64 || fail "the copied module renders differently"
# By a relative path too, with a name Windows matches without case beside it.
cp "$module" "$module_folder/RENAMED É.qext64.bak"
(cd "$module_folder" && "$launcher" 0.25 0.75 --frames 480 --module "renamed é.qext64" \
  -o "$work/relative-module.f64" --quiet) || fail "--module with a relative path"
cmp -s relative-module.f64 absolute.f64 || fail "the module by a relative path renders differently"
# Files that load but are not velmo~, and a path Windows cannot name: one line each, no output.
tools="$(dirname "$VELMO_RENDER_RUNNER")"
for row in "$tools/QuorlAudio.dll|not a module: it has no ext_main" \
  "$VELMO_FOREIGN_MODULE|the module did not register \"velmo~\" in \"box\"" \
  "$work/back\\slash.qext64|holds a backslash or bytes that are not UTF-8, which Windows cannot name"; do
  path="${row%%|*}"
  message="${row#*|}"
  [ -e "$path" ] || cp "$module" "$path"
  set +e
  "$launcher" --frames 10 --module "$path" -o foreign.f64 2>stderr.txt
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "--module $path succeeded"
  grep -qF -- "$message" stderr.txt || fail "--module $path: $(cat stderr.txt)"
  [ "$(wc -l <stderr.txt)" = 1 ] || fail "--module $path: not one line: $(cat stderr.txt)"
  [ ! -e foreign.f64 ] || fail "--module $path wrote its output"
done
# No Wine process stays behind: in a prefix of its own (a copy of the project's), the server
# and the prefix's own processes end within 10 s of the last run.
wine_processes() {  # PREFIX: the environment files of the processes that run in it
  grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | tr '\n' ' ' || true
}
project_prefix="${VELMO_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo/wineprefix}"
[ ! -d "$project_prefix" ] || cp -a "$project_prefix" "$work/prefix"
# A prefix of the user's own named by VELMO_WINEPREFIX keeps its registry: here a time zone the
# project's prefix would not keep, in a prefix not marked as cleared of them.
zone='[Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Velmo Test Zone]'
if [ -f "$work/prefix/system.reg" ]; then
  rm -f "$work/prefix/.velmo-no-time-zones"
  printf '\n%s 1\n"Std"="Velmo Test Standard Time"\n' "$zone" >>"$work/prefix/system.reg"
fi
# The run starts that prefix's server, which holds no descriptor of the run: not its input
# file, not its standard input (a FIFO).
mkfifo feed
VELMO_WINEPREFIX="$work/prefix" "$launcher" --in0 "$work/absolute.f64" --in1 - --frames 10 \
  -o alone.f64 <feed 2>alone.err &
run=$!
exec {writer}>feed
head -c 80 /dev/zero >&"$writer"
wait "$run" || fail "a run in a prefix of its own failed: $(cat alone.err)"
exec {writer}>&-
held="$(find /proc/[0-9]*/fd -maxdepth 1 \( -lname "$work/feed" -o -lname "$work/absolute.f64" \) \
  2>/dev/null || true)"
[ -z "$held" ] || fail "descriptors of the run outlived it: $held"
for _ in $(seq 1 50); do
  left="$(wine_processes "$work/prefix")"
  [ -n "$left" ] || break
  sleep 0.2
done
[ -z "$left" ] || fail "Wine processes still running 10 s after the last run: $left"
[ ! -f "$work/prefix/system.reg" ] || grep -qF "$zone" "$work/prefix/system.reg" ||
  fail "a run changed the registry of a prefix named by VELMO_WINEPREFIX"
# Another user runs the same build, in a Wine prefix of their own; one whose home cannot hold
# it is told what to set. Only root can be another user, and only where that user can reach
# the build.
other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
  "${other[@]}" test -x "$VELMO_RENDER_PROGRAM"; then
  chmod 755 "$work"
  mkdir "$work/home"
  chown 65534:65534 "$work/home"
  "${other[@]}" env HOME="$work/home" "$launcher" 0.25 0.75 --frames 480 -o "$work/home/other.f64" \
    2>other.err || fail "another user's run failed: $(cat other.err)"
  cmp -s "$work/home/other.f64" absolute.f64 || fail "another user's run renders otherwise"
  [ -f "$work/home/.cache/velmo/wineprefix/.velmo-ready" ] || fail "no prefix of the other user's"
  set +e
  "${other[@]}" env HOME=/nonexistent "$launcher" --frames 10 -o "$work/home/none.f64" \
    2>other.err
  status=$?
  set -e
  [ "$status" = 1 ] || fail "a home that cannot hold the prefix: status $status"
  grep -qF "cannot make the Wine prefix in /nonexistent/.cache/velmo: set XDG_CACHE_HOME" \
    other.err || fail "a home that cannot hold the prefix: $(cat other.err)"
  [ "$(wc -l <other.err)" = 1 ] || fail "not one line: $(cat other.err)"
else
  echo "another user: not tried (needs root and a build that user can reach)"
fi
echo "launcher works from $work"
