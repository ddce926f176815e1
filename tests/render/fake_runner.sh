#!/usr/bin/env bash
# A module runner that fails in the way VELMO_FAKE_RUNNER names, after reading the first
# request: it ends with a message, is killed, hangs, or answers what no runner sends.
set -u
length="$(head -c 4 | od -An -tu4 | tr -d ' ')"
head -c "$length" >/dev/null
case "${VELMO_FAKE_RUNNER:-}" in
  exits) echo "fake runner: the module is gone" >&2; exit 7 ;;
  killed) kill -KILL $$ ;;
  hangs) exec sleep 1000 ;;
  huge) printf '\377\377\377\377' ;;
  unknown_status) printf '\001\000\000\000x' ;;
  cut_short) printf '\012\000\000\000\000\000' ;;
  failure_with_two_lines) printf '\012\000\000\000\001\005\000\000\000a\nb\n\n' ;;
  short_creation) printf '\001\000\000\000\000' ;;
esac
exit 0
