#!/usr/bin/env bash
# A module runner that fails in the way VELMO_FAKE_RUNNER names, after reading the first
# request: it ends with a message, is killed, hangs, or answers what no runner sends; or it
# names the descriptors it was started with, gives a notice before its failure, or starts a child (named by its first argument,
# VELMO_FAKE_CHILD) and then ends or hangs.
set -u
length="$(head -c 4 | od -An -tu4 | tr -d ' ')"
head -c "$length" >/dev/null
case "${VELMO_FAKE_RUNNER:-}" in
  exits) echo "fake runner: the module is gone" >&2; exit 7 ;;
  notice_then_exits)
    echo "velmo-notice: setting up, once" >&2
    echo "fake runner: the module is gone" >&2
    exit 7 ;;
  killed) kill -KILL $$ ;;
  hangs) exec sleep 1000 ;;
  huge) printf '\377\377\377\377' ;;
  unknown_status) printf '\001\000\000\000x' ;;
  cut_short) printf '\012\000\000\000\000\000' ;;
  failure_with_two_lines) printf '\012\000\000\000\001\005\000\000\000a\nb\n\n' ;;
  short_creation) printf '\001\000\000\000\000' ;;
  descriptors)
    # Listed by a child, so that the list holds no descriptor of the listing's own; 255 is the
    # script, which bash reads through it.
    printf 'fake runner: started with descriptors ' >&2
    ls -m "/proc/$$/fd" >&2
    exit 7 ;;
  exits_with_child | hangs_with_child)
    (exec -a "$VELMO_FAKE_CHILD" sleep 1000) &
    [ "$VELMO_FAKE_RUNNER" = hangs_with_child ] || exit 7
    exec sleep 1000 ;;
esac
exit 0
