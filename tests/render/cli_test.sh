#!/usr/bin/env bash
# velmo-render as users run it, natively or through the launcher under Wine: parallel runs on
# one target publish exactly one run's whole output and that run's plot; every signal that ends a
# run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM) stops it
# with 128 + its number, removes its temporaries and keeps the files that were there, and one
# ignored at start stays ignored; with
# VELMO_PROGRESS_TEST=1, progress shows on a terminal and nowhere else; with VELMO_SOX_TEST=1,
# sox reads every WAV format written with the rate, format and length it was given.
# Usage: cli_test.sh PROGRAM [ARGUMENTS...] (the program, or the launcher, to run)
set -euo pipefail
# Jobs of their own: without job control a background job would ignore SIGINT.
set -m
program=("$@")
work="$(mktemp -d)"
feeder=""
pid=""
cleanup() {
  # A run that a failed check left waiting on its input must not outlive the test.
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true  # the launcher passes it on to Wine
    sleep 1
    kill -KILL "$pid" 2>/dev/null || true
  fi
  [ -z "$feeder" ] || kill "$feeder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- parallel runs on one target ----
mkdir parallel
runs=12
pids=()
for i in $(seq 1 $runs); do
  "${program[@]}" 0.25 0.75 --in0 "const:0.$((10 + i))" --frames 20000 -o "parallel/expected$i.f64" \
    --plot "parallel/expected$i.svg" >"parallel/expected$i.out" 2>&1 &
  pids+=($!)
done
for i in $(seq 1 $runs); do
  wait "${pids[$((i - 1))]}" || fail "run $i on its own target failed: $(cat "parallel/expected$i.out")"
done
pids=()
for i in $(seq 1 $runs); do
  "${program[@]}" 0.25 0.75 --in0 "const:0.$((10 + i))" --frames 20000 -o parallel/shared.f64 \
    --plot parallel/shared.svg >"parallel/run$i.out" 2>&1 &
  pids+=($!)
done
for i in $(seq 1 $runs); do
  wait "${pids[$((i - 1))]}" || fail "parallel run $i failed: $(cat "parallel/run$i.out")"
done
matches=0
plots=0
for i in $(seq 1 $runs); do
  if cmp -s parallel/shared.f64 "parallel/expected$i.f64"; then
    matches=$((matches + 1))
    # The plot beside it comes from the same run: runs publish one after the other.
    cmp -s parallel/shared.svg "parallel/expected$i.svg" ||
      fail "the shared output is run $i's, the shared plot another run's"
  fi
  if cmp -s parallel/shared.svg "parallel/expected$i.svg"; then plots=$((plots + 1)); fi
done
[ "$matches" = 1 ] || fail "the shared output equals $matches runs' outputs, not exactly one"
[ "$plots" = 1 ] || fail "the shared plot equals $plots runs' plots, not exactly one"
leftover="$(find parallel -name '.*' -type f)"
[ -z "$leftover" ] || fail "parallel runs left temporaries: $leftover"

# ---- interrupted runs ----
# The input is a pipe fed slowly, so a run lasts until it is stopped and writes little.
for case in INT:130 TERM:143 HUP:129 QUIT:131 USR1:138 USR2:140 ALRM:142 XCPU:152 VTALRM:154; do
  signal="${case%%:*}"
  expected="${case##*:}"
  rm -f slow.f64
  mkfifo slow.f64
  # A slow endless input, yet a whole batch of samples (32768 frames) about every 0.05 s.
  (while :; do head -c 262144 /dev/zero; sleep 0.05; done) >slow.f64 2>/dev/null &
  feeder=$!
  disown "$feeder"
  mkdir "stop$signal"
  printf 'old output' >"stop$signal/out.csv"
  printf 'old plot' >"stop$signal/out.svg"
  "${program[@]}" --in0 slow.f64 --frames 100000000 --block 1024 -o "stop$signal/out.csv" \
    --plot "stop$signal/out.svg" >/dev/null 2>"stop$signal.err" &
  pid=$!
  # Wait until the run writes into its temporary, then stop it.
  for _ in $(seq 1 200); do
    [ -n "$(find "stop$signal" -name '.out.csv.*' -size +0 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -n "$(find "stop$signal" -name '.out.csv.*')" ] || fail "SIG$signal: the run never started: $(cat "stop$signal.err")"
  kill "-$signal" "$pid" 2>/dev/null || fail "SIG$signal: the run ended early: $(cat "stop$signal.err")"
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" = "$expected" ] || fail "SIG$signal: exit status $status, expected $expected"
  [ "$(cat "stop$signal/out.csv")" = "old output" ] || fail "SIG$signal: the old output changed"
  [ "$(cat "stop$signal/out.svg")" = "old plot" ] || fail "SIG$signal: the old plot changed"
  [ "$(ls -A "stop$signal" | wc -l)" = 2 ] || fail "SIG$signal: left $(ls -A "stop$signal")"
  kill "$feeder" 2>/dev/null || true  # it may have ended with the reader
  feeder=""
done
# ---- a signal ignored when the run starts (nohup) stays ignored ----
rm -f slow.f64
mkfifo slow.f64
(while :; do head -c 262144 /dev/zero; sleep 0.05; done) >slow.f64 2>/dev/null &
feeder=$!
disown "$feeder"
mkdir ignored
(trap '' HUP; exec "${program[@]}" --in0 slow.f64 --frames 100000000 --block 1024 \
  -o ignored/out.csv >/dev/null 2>ignored.err) &
pid=$!
for _ in $(seq 1 200); do
  [ -n "$(find ignored -name '.out.csv.*' -size +0 2>/dev/null)" ] && break
  sleep 0.1
done
kill -HUP "$pid"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "a SIGHUP ignored at start stopped the run: $(cat ignored.err)"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 143 ] || fail "SIGTERM after an ignored SIGHUP: exit status $status"
kill "$feeder" 2>/dev/null || true
feeder=""

# ---- a WAV from a FIFO is read as a stream, waiting for its writer, like the same file ----
if command -v sox >/dev/null; then
  sox -D -n -r 48000 -b 16 -c 1 -t wav whole.wav synth 0.1 sine 440 2>/dev/null
  "${program[@]}" --in0 whole.wav --frames 480 -o from-file.f64 --quiet || fail "a WAV file input"
  rm -f piped.wav
  mkfifo piped.wav
  "${program[@]}" --in0 piped.wav --frames 480 -o piped.f64 --quiet 2>piped.err &
  reader=$!
  sleep 0.5  # the run waits for the FIFO's writer
  kill -0 "$reader" 2>/dev/null || fail "a FIFO input did not wait for its writer: $(cat piped.err)"
  sox -D -n -r 48000 -b 16 -c 1 -t wav - synth 0.1 sine 440 2>/dev/null >piped.wav
  status=0
  wait "$reader" || status=$?
  [ "$status" = 0 ] || fail "a piped WAV: exit status $status: $(cat piped.err)"
  cmp -s piped.f64 from-file.f64 || fail "a piped WAV renders otherwise than the same file"
  # Standard input as the inlet's source, a WAV stream told by its header.
  sox -D -n -r 48000 -b 16 -c 1 -t wav - synth 0.1 sine 440 2>/dev/null |
    "${program[@]}" --in0 - --frames 480 -o stdin.f64 --quiet || fail "--in0 - with a WAV stream"
  cmp -s stdin.f64 from-file.f64 || fail "--in0 - renders otherwise than the same file"
  # Raw float32 on standard input, typed by its prefix, renders as the same samples in a WAV.
  sox -D -n -r 48000 -c 1 -e floating-point -b 32 -t wav float.wav synth 0.1 sine 440 2>/dev/null
  "${program[@]}" --in0 float.wav --frames 480 -o from-float.f64 --quiet || fail "a float WAV"
  sox -D -n -r 48000 -c 1 -t f32 - synth 0.1 sine 440 2>/dev/null |
    "${program[@]}" --in0 f32:- --frames 480 -o f32.f64 --quiet || fail "--in0 f32:- with float32"
  cmp -s f32.f64 from-float.f64 || fail "--in0 f32:- renders otherwise than the same float WAV"
fi
# ---- a reader of -o - that goes away ends the run quietly with 141, leaving no temporary ----
mkdir gone
set +o pipefail
"${program[@]}" --frames 10000000 -o - --plot gone/plot.svg 2>gone.err | head -c 100 >/dev/null
status="${PIPESTATUS[0]}"
set -o pipefail
[ "$status" = 141 ] || fail "a run whose reader went away: exit status $status, expected 141"
[ ! -s gone.err ] || fail "a run whose reader went away said: $(cat gone.err)"
[ -z "$(ls -A gone)" ] || fail "a run whose reader went away left $(ls -A gone)"

# ---- every WAV written reads back in another reader with its rate, format and length ----
if [ "${VELMO_SOX_TEST:-}" = 1 ]; then
  # sox states a float's precision as its significand's bits and the sign.
  for case in "16:16-bit:16-bit Signed Integer" "24:24-bit:24-bit Signed Integer" \
    "32f:25-bit:32-bit Floating Point" "64f:54-bit:64-bit Floating Point"; do
    IFS=: read -r bits precision encoding <<<"$case"
    "${program[@]}" 0.25 0.75 --rate 44100 --frames 1001 --bits "$bits" -o "sox$bits.wav" \
      2>/dev/null || fail "--bits $bits"
    info="$(sox --i "sox$bits.wav")" || fail "sox refuses --bits $bits: $info"
    for want in "Sample Rate    : 44100" "Precision      : $precision" "= 1001 samples" \
      "Sample Encoding: $encoding PCM"; do
      grep -qF "$want" <<<"$info" || fail "--bits $bits: sox does not say '$want': $info"
    done
  done
fi

# ---- progress: on a terminal only, for a render longer than a second ----
if [ "${VELMO_PROGRESS_TEST:-}" = 1 ] && command -v script >/dev/null; then
  # Each block is over a hundredth of the render, so a percentage a block behind the frames
  # named on its line shows on every line; the sines' samples keep it longer than a second.
  long=(--in0 ramp:3 --in1 sine:1:0.3:0.2 --in2 sine:0.5:0.7:0.2 --frames 100000000
        --block 1048576 --plot progress.svg)
  script -qec "$(printf '%q ' "${program[@]}" "${long[@]}")" /dev/null >terminal.txt \
    || fail "the render on a terminal failed"
  tr '\r' '\n' <terminal.txt | grep -o "velmo-render: *[0-9]*% ([0-9]* of [0-9]* frames)" \
    >progress.txt || fail "no progress on a terminal"
  # "P% (N of M frames)": P is the floor of 100 N / M.
  awk '{ if ($2 + 0 != int(100 * substr($3, 2) / $5)) { print; bad = 1 } } END { exit bad }' \
    progress.txt >disagree.txt || fail "a progress line disagrees with itself: $(head -1 disagree.txt)"
  "${program[@]}" "${long[@]}" 2>not_terminal.txt || fail "the render failed"
  ! grep -q "%" not_terminal.txt || fail "progress written to a file: $(cat not_terminal.txt)"
fi
echo "parallel and interrupted runs behave in $work"
