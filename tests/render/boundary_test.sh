#!/usr/bin/env bash
# Nothing outlives a run: the runner's whole process group ends with every run, successful or
# failed, and when velmo-render itself is killed (SIGKILL) the runner and what it started end
# too; SIGINT and SIGTERM end a run at once while the module hangs. Natively the runner is
# VELMO_FAKE_RUNNER_PROGRAM (tests/render/fake_runner.sh), which starts a child; through the
# launcher it is the real runner with VELMO_MISBEHAVING_MODULE, which also prints to standard
# output, reads standard input and closes its standard handles without touching the records.
# Usage: boundary_test.sh PROGRAM
set -euo pipefail
set -m  # jobs of their own: a background job would ignore SIGINT
program="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The processes, zombies aside, whose environment holds the run's token.
alive() {
  local f p state
  for f in $(grep -lzF "VELMO_BOUNDARY_TOKEN=$1" /proc/[0-9]*/environ 2>/dev/null || true); do
    p="${f#/proc/}"
    p="${p%/environ}"
    state="$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f1)" || continue
    [ -z "$state" ] || [ "$state" = Z ] || printf '%s ' "$p"
  done
}
# Waits up to $2 tenths of a second for the token's processes to be gone.
gone_within() {
  for _ in $(seq 1 "$2"); do
    [ -n "$(alive "$1")" ] || return 0
    sleep 0.1
  done
  return 1
}
# Starts the program in the background with a token; $1 the token, $2 the misbehaviour.
start() {
  local token="$1" how="$2"
  shift 2
  if [ -n "${VELMO_MISBEHAVING_MODULE:-}" ]; then
    VELMO_BOUNDARY_TOKEN="$token" VELMO_MISBEHAVE="$how" \
      "$program" --module "$VELMO_MISBEHAVING_MODULE" "$@" &
  else
    VELMO_BOUNDARY_TOKEN="$token" VELMO_FAKE_RUNNER="$how" VELMO_FAKE_CHILD="child-$token" \
      VELMO_RENDER_RUNNER="$VELMO_FAKE_RUNNER_PROGRAM" "$program" "$@" &
  fi
  pid=$!
}
# Waits up to 60 s for the child of the token's run to run.
wait_for_child() {
  for _ in $(seq 1 600); do
    if [ -n "${VELMO_MISBEHAVING_MODULE:-}" ]; then
      pgrep -f "sleeper.exe $1" >/dev/null && return 0
    else
      pgrep -f "child-$1" >/dev/null && return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the run ended before its child started"
    sleep 0.1
  done
  fail "the child of run $1 never started"
}
finish() {  # the run's exit status, in $status
  status=0
  wait "$pid" || status=$?
  pid=""
}

if [ -n "${VELMO_MISBEHAVING_MODULE:-}" ]; then
  ended="child"
  # A module that prints, reads its input and closes its standard handles renders as one that
  # does not; the records never see it.
  VELMO_MISBEHAVE="" "$program" --frames 1000 --block 100 --module "$VELMO_MISBEHAVING_MODULE" \
    -o clean.f64 --quiet || fail "the misbehaving module without misbehaviour"
  for how in stdout stdin close "stdout stdin close"; do
    VELMO_MISBEHAVE="$how" "$program" --frames 1000 --block 100 \
      --module "$VELMO_MISBEHAVING_MODULE" -o "$how.f64" --quiet 2>"$how.err" \
      || fail "a module that does '$how': $(cat "$how.err")"
    cmp -s clean.f64 "$how.f64" || fail "a module that does '$how' changed the output"
  done
else
  ended="exits_with_child"
fi

# A run whose runner started a child: when the run ends, the child is gone. Under Wine also a
# detached child, which has a session of its own.
for how in $ended $([ "$ended" = child ] && echo detached_child); do
  start "t1$how" "$how" --frames 1000 -o t1.f64 --quiet
  finish
  [ "$status" = "$([ "$ended" = child ] && echo 0 || echo 1)" ] || fail "the run with a $how: status $status"
  gone_within "t1$how" 20 || fail "the runner's $how outlived the run: $(alive "t1$how")"
done

# velmo-render killed with SIGKILL while the module hangs: the runner and its children end.
start t2 "$([ "$ended" = child ] && echo "child detached_child hang" || echo hangs_with_child)" \
  --frames 1000 -o t2.f64
wait_for_child t2
kill -KILL "$pid"
finish
gone_within t2 50 || fail "processes outlived velmo-render's SIGKILL: $(alive t2)"

# SIGINT and SIGTERM while the module hangs: the run ends at once with 130 or 143.
for case in INT:130 TERM:143; do
  start "t3$case" "$([ "$ended" = child ] && echo "child hang" || echo hangs_with_child)" \
    --frames 1000 -o t3.f64
  wait_for_child "t3$case"
  began=$SECONDS
  kill "-${case%%:*}" "$pid"
  finish
  [ "$status" = "${case##*:}" ] || fail "SIG${case%%:*} while the module hangs: status $status"
  [ $((SECONDS - began)) -le 2 ] || fail "SIG${case%%:*} took $((SECONDS - began)) s to end the run"
  gone_within "t3$case" 20 || fail "processes outlived the stopped run: $(alive "t3$case")"
  [ ! -e t3.f64 ] || fail "a stopped run wrote its output"
done
echo "nothing outlives a run of $program"
