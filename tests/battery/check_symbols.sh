#!/usr/bin/env bash
# Checks what the module's own object files and the core's object files call outside
# themselves: only the host's operations, the loader's DisableThreadLibraryCalls, the formatted
# print of the assistance texts and a few compiler helpers. Nothing that allocates, frees,
# locks, waits or starts threads can be reached from the module's code.
# Usage: check_symbols.sh NM windows|native|native-sanitized OBJECTS...
# (an argument may hold several objects separated by ';', as a CMake list).
set -euo pipefail
nm="$1"
kind="$2"
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

objects=()
for arg in "$@"; do
  IFS=';' read -ra list <<<"$arg"
  for o in "${list[@]}"; do
    [ -n "$o" ] && objects+=("$o")
  done
done
[ "${#objects[@]}" -gt 0 ] || fail "no object files given"
for o in "${objects[@]}"; do
  [ -f "$o" ] || fail "no such object file: $o"
done

# The symbols referred to but defined in none of the objects: what the code needs from outside.
undefined="$("$nm" -u "${objects[@]}" 2>/dev/null | awk 'NF == 2 && $1 == "U" { print $2 }' | sort -u)"
defined="$("$nm" --defined-only "${objects[@]}" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)"
external="$(comm -23 <(echo "$undefined") <(echo "$defined") | sed '/^$/d')"

host_operations="class_new class_addmethod gensym gensym_tr attr_offset_new class_addattr
  class_attr_addattr_format class_register object_alloc attr_args_offset atom_arg_getdouble
  attr_args_process outlet_new proxy_getinlet class_dspinit z_dsp_setup z_dsp_free dsp_add64"

allowed=()
case "$kind" in
  windows)
    # The host's operations and the loader's routine, called through the import table.
    for name in $host_operations DisableThreadLibraryCalls; do
      allowed+=("__imp_$name")
    done
    allowed+=(
      # The assistance texts' sprintf: mingw's stdio.h sends it to its own formatter, which
      # formats into the caller's buffer and allocates nothing.
      __mingw_vsprintf __mingw_sprintf sprintf
      # Stack probing for frames larger than a page, emitted by the compiler.
      ___chkstk_ms __chkstk
      # Block copies and fills that the compiler may turn into calls.
      memcpy memmove memset
    )
    ;;
  native | native-sanitized)
    # The host's operations and DisableThreadLibraryCalls, linked in from the stand-in host.
    for name in $host_operations DisableThreadLibraryCalls; do
      allowed+=("$name")
    done
    allowed+=(
      # The assistance texts' sprintf (the optimiser turns it into plain stores; -O0 keeps it).
      sprintf
      # The linker-made base of the global offset table, for position-independent addressing.
      _GLOBAL_OFFSET_TABLE_
      # Block copies and fills that the compiler may turn into calls.
      memcpy memmove memset
    )
    ;;
  *) fail "unknown kind $kind" ;;
esac

is_allowed() {
  local s="$1" a
  for a in "${allowed[@]}"; do
    [ "$s" = "$a" ] && return 0
  done
  # The sanitizers' own instrumentation (checks, reports, fake stacks), in sanitized builds only.
  if [ "$kind" = native-sanitized ]; then
    case "$s" in __asan_* | __ubsan_*) return 0 ;; esac
  fi
  return 1
}

bad=()
while read -r s; do
  [ -z "$s" ] && continue
  is_allowed "$s" || bad+=("$s")
done <<<"$external"
[ "${#bad[@]}" -eq 0 ] || fail "calls outside the allowed set: ${bad[*]}"

# The list must be the real one: every host operation is referred to (an empty or wrongly read
# listing would pass the check above without proving anything).
prefix=""
[ "$kind" = windows ] && prefix="__imp_"
for name in $host_operations DisableThreadLibraryCalls; do
  grep -qx "$prefix$name" <<<"$external" || fail "$prefix$name is not referred to"
done

echo "${#objects[@]} object files; calls outside them: $(tr '\n' ' ' <<<"$external")"
