#!/usr/bin/env bash
# Checks that object files run no code of their own when the module is loaded and keep no
# thread-local data: no static-initialiser sections (.init_array, .ctors, .CRT$XC*) and no TLS
# sections (.tbss, .tdata, .tls*). Usage: check_no_initialisers.sh OBJDUMP OBJECTS...
# (an argument may hold several objects separated by ';', as a CMake list).
set -euo pipefail
objdump="$1"
shift
objects=()
for arg in "$@"; do
  IFS=';' read -ra list <<<"$arg"
  for o in "${list[@]}"; do
    [ -n "$o" ] && objects+=("$o")
  done
done
[ "${#objects[@]}" -gt 0 ] || { echo "FAIL: no object files given" >&2; exit 1; }
status=0
for o in "${objects[@]}"; do
  [ -f "$o" ] || { echo "FAIL: no such object file: $o" >&2; exit 1; }
  found="$("$objdump" -h "$o" | awk '{ print $2 }' |
    grep -E '^(\.init_array|\.ctors|\.CRT\$XC|\.tbss|\.tdata|\.tls)' | sort -u | tr '\n' ' ' || true)"
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$o") has start-up or thread-local sections: $found" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "no start-up or thread-local sections in ${#objects[@]} objects"
exit "$status"
