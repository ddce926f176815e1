#!/usr/bin/env bash
# velmo-render at the boundaries of files and streams, as users run it: two outputs that name one
# file by any name are refused; descriptor names, devices and FIFOs are written in place and read
# as streams; closed standard streams, other containers on a stream and full or closed outputs
# fail with one line; a replaced file keeps its mode and owner, and one with other names or in a
# folder the caller cannot write is written in place; a WAV or raw stream without a length runs
# to its end.
# Usage: boundaries_test.sh PROGRAM
set -euo pipefail
program="$1"
work="$(mktemp -d)"
trap 'cd /; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
render() { "$program" --frames 48 --quiet "$@"; }
# Runs a command, expecting the status $1 and, when $2 is not empty, exactly the line $2 on stderr.
expect() {
  local want_status="$1" want_line="$2" status=0
  shift 2
  "$@" 2>err.txt || status=$?
  [ "$status" = "$want_status" ] || fail "$*: status $status, expected $want_status: $(cat err.txt)"
  [ -z "$want_line" ] || [ "$(cat err.txt)" = "velmo-render: error: $want_line" ] ||
    fail "$*: said '$(cat err.txt)', expected '$want_line'"
}

render -o reference.f64 || fail "the reference run"
render -t csv -o reference.csv || fail "the CSV reference run"

# ---- two outputs that name one file, by any name, are refused before the render ----
printf 'old' >o.csv
ln -s o.csv link.svg
ln o.csv hard.svg
ln -s missing.csv dangling.svg
aliases=(
  "-t csv -o x.svg --plot ./x.svg|-o x.svg and --plot ./x.svg name the same file"
  "-o o.csv --plot link.svg|-o o.csv and --plot link.svg name the same file"
  "-o o.csv --plot hard.svg|-o o.csv and --plot hard.svg name the same file"
  "-o missing.csv --plot dangling.svg|-o missing.csv and --plot dangling.svg name the same file"
  "-o $work/o.csv --plot ./link.svg|-o $work/o.csv and --plot ./link.svg name the same file"
)
for row in "${aliases[@]}"; do
  IFS='|' read -r args line <<<"$row"
  # shellcheck disable=SC2086
  expect 2 "$line" render $args
done
[ "$(cat o.csv)" = old ] && [ ! -e x.svg ] && [ ! -e missing.csv ] || fail "an aliased run wrote"
# Standard output sent to the plot's file is an alias too.
expect 2 "-o - and --plot o.svg name the same file" sh -c "'$program' --frames 48 -q -o - --plot o.svg >o.svg"

# ---- descriptor names write through the descriptor, as -o - does ----
printf 'earlier\n' >log.csv
inode="$(stat -c %i log.csv)"
render -t csv -o /dev/stdout >>log.csv || fail "-o /dev/stdout"
[ "$(stat -c %i log.csv)" = "$inode" ] || fail "-o /dev/stdout replaced the file behind it"
[ "$(head -n 1 log.csv)" = earlier ] || fail "-o /dev/stdout lost the earlier lines"
cmp -s <(tail -n +2 log.csv) reference.csv || fail "-o /dev/stdout wrote otherwise"
for name in /dev/fd/3 /proc/self/fd/3; do
  printf 'earlier\n' >fd.csv
  render -t csv -o "$name" 3>>fd.csv || fail "-o $name"
  cmp -s <(tail -n +2 fd.csv) reference.csv || fail "-o $name wrote otherwise"
done
render -t csv -o /dev/stderr 2>stderr.csv || fail "-o /dev/stderr"
cmp -s stderr.csv reference.csv || fail "-o /dev/stderr wrote otherwise"
render -o /dev/null || fail "-o /dev/null"
render -o /dev/stdout | cmp -s - <(render -o -) || fail "-o /dev/stdout differs from -o -"
# A FIFO as output or as plot is written in place; the plot once the output is complete.
mkfifo out.fifo plot.svg
cat out.fifo >from-fifo.f64 &
cat plot.svg >from-fifo.svg &
render -t f64 -o out.fifo --plot plot.svg || fail "FIFOs as output and plot"
wait
cmp -s from-fifo.f64 reference.f64 || fail "the FIFO output"
grep -q '</svg>' from-fifo.svg || fail "the FIFO plot"
render --plot /dev/stdout >stdout.svg || fail "--plot /dev/stdout"
grep -q '</svg>' stdout.svg || fail "--plot /dev/stdout wrote no plot"

# ---- closed standard streams never alias a file the run opens ----
expect 1 "-o -: cannot write: Bad file descriptor" sh -c "'$program' --frames 48 -q -o - --plot p.svg >&-"
[ ! -e p.svg ] || fail "a run whose standard output was closed published its plot"
expect 2 "--in1 -: cannot read standard input: Bad file descriptor" \
  sh -c "'$program' --frames 48 -q --in0 reference.f64 --in1 - -o x.f64 <&-"
[ ! -e x.f64 ] || fail "a run whose standard input was closed wrote"
expect 1 "standard output: cannot write: Bad file descriptor" sh -c "'$program' --version >&-"

# ---- another container on a stream is refused by name ----
for row in "RF64:an RF64 (64-bit WAV)" "RIFX:a RIFX (big-endian WAV)" "FORM:an AIFF" "fLaC:a FLAC" \
  "OggS:an Ogg" "caff:a CAF" ".snd:an AU"; do
  magic="${row%%:*}"
  expect 2 "--in0 -: starts as ${row#*:} stream, which is not read (WAV streams start with RIFF)" \
    sh -c "printf '%s' '${magic}0123456789abcdef' | '$program' --frames 1 -q --in0 - -o x.f64"
done

# ---- a full or closed output fails the run ----
for option in --help --version --info; do
  expect 1 "standard output: cannot write: No space left on device" sh -c "'$program' $option >/dev/full"
done
expect 1 "" sh -c "'$program' --frames 48 -o summary.f64 2>/dev/full"

# ---- what a replaced file keeps, and when it is written in place ----
printf 'old' >private.f64
chmod 600 private.f64
render -o private.f64 || fail "-o private.f64"
[ "$(stat -c %a private.f64)" = 600 ] || fail "a 0600 output became $(stat -c %a private.f64)"
cmp -s private.f64 reference.f64 || fail "the 0600 output"
ln -s made.f64 to-nothing.f64
render -o to-nothing.f64 || fail "a link to nothing"
[ -L to-nothing.f64 ] && cmp -s made.f64 reference.f64 || fail "a link to nothing did not make its file"
printf 'old' >linked.f64
ln linked.f64 second-name.f64
inode="$(stat -c %i linked.f64)"
render -o linked.f64 || fail "a hard-linked output"
[ "$(stat -c %i linked.f64)" = "$inode" ] || fail "a hard-linked output was replaced, not written in place"
cmp -s second-name.f64 reference.f64 || fail "the output's other name does not see the new contents"
if [ "$(id -u)" = 0 ]; then
  printf 'old' >owned.f64
  chown 65534:65534 owned.f64
  render -o owned.f64 || fail "another user's output"
  [ "$(stat -c %u:%g owned.f64)" = 65534:65534 ] || fail "the owner became $(stat -c %u:%g owned.f64)"
fi
# Permissions hold for an ordinary user only; as root, the checks run as nobody.
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "boundaries: setpriv missing, permission cases skipped"; as_user=(false); }
  [ -n "${as_user[*]}" ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 755 "$work"
fi
if [ "${as_user[*]}" != false ]; then
  mkdir user && printf 'old' >user/readonly.f64 && chmod 444 user/readonly.f64
  mkdir user/locked && printf 'old' >user/locked/open.f64 && chmod 666 user/locked/open.f64
  [ "$(id -u)" != 0 ] || chown -R 65534:65534 user
  chmod 555 user/locked
  expect 1 "-o user/readonly.f64: cannot write: Permission denied" \
    "${as_user[@]}" "$program" --frames 48 -q -o user/readonly.f64
  [ "$(cat user/readonly.f64)" = old ] || fail "a read-only output changed"
  "${as_user[@]}" "$program" --frames 48 -q -o user/locked/open.f64 || fail "a file in a locked folder"
  cmp -s user/locked/open.f64 reference.f64 || fail "a file in a locked folder was not written in place"
  chmod 755 user/locked
fi

# ---- inputs by path: descriptor names, FIFOs and devices are streams ----
render 0.25 0.75 --in1 reference.f64 -o named.f64
render 0.25 0.75 --in1 /dev/stdin -o by-stdin.f64 <reference.f64 || fail "--in1 /dev/stdin"
render 0.25 0.75 --in1 <(cat reference.f64) -o by-fd.f64 || fail "--in1 /dev/fd/N"
mkfifo raw-fifo
cat reference.f64 >raw-fifo &
render 0.25 0.75 --in1 raw-fifo -o by-fifo.f64 || fail "--in1 a FIFO without an extension"
wait
for f in by-stdin.f64 by-fd.f64 by-fifo.f64; do cmp -s "$f" named.f64 || fail "$f reads otherwise"; done
expect 2 "--in2 /dev/stdin: reads the same stream as --in1 -" \
  sh -c "cat reference.f64 | '$program' -q --in1 - --in2 /dev/stdin -o shared.f64"

# ---- streams without a length run to their end ----
if command -v sox >/dev/null; then
  sox -D -n -r 8000 -b 16 -c 1 s16.wav synth 0.1 sine 440
  "$program" -q --in0 - -o from-regular.wav <s16.wav || fail "a WAV file on standard input"
  [ "$(sox --i -s from-regular.wav)" = 800 ] || fail "a WAV file on standard input: not its length"
  sox -D -n -r 8000 -b 16 -c 1 -t wav - synth 0.1 sine 440 2>/dev/null |
    "$program" -q --in0 - -o from-pipe.wav || fail "a WAV stream from sox"
  [ "$(sox --i -s from-pipe.wav)" = 800 ] || fail "a WAV stream from sox: its sizes were not written"
  cmp -s from-pipe.wav from-regular.wav || fail "a piped WAV renders otherwise than the file"
  # To a pipe, the streaming sizes.
  sox -D -n -r 8000 -b 16 -c 1 -t wav - synth 0.1 sine 440 2>/dev/null |
    "$program" -q --in0 - -o - | od -An -tx1 -j4 -N4 | grep -q 'ff ff ff ff' || fail "the streaming sizes"
fi
cat reference.f64 | "$program" -q --in1 - -o raw-to-end.f64 || fail "raw doubles from a pipe"
[ "$(stat -c %s raw-to-end.f64)" = $((48 * 8)) ] || fail "raw doubles from a pipe: not their length"
# A file of the stream's length beside it is not asked for frames beyond the stream's end.
cat reference.f64 | "$program" -q --in1 - --in2 reference.f64 -o beside.f64 || fail "a file beside a stream"
[ "$(stat -c %s beside.f64)" = $((48 * 8)) ] || fail "a file beside a stream: not the stream's length"
expect 2 "" sh -c "cat reference.f64 | '$program' -q --in1 - --plot no-length.svg"
echo "files and streams keep their boundaries in $work"
