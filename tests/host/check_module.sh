#!/usr/bin/env bash
# Checks the module file's import and export tables: it imports only from the host's two
# libraries, KERNEL32 and the C run-time (DisableThreadLibraryCalls from KERNEL32, the 18 host
# operations by name), and exports ext_main alone, by name with ordinal 1, under its own name.
set -euo pipefail
objdump="$1"
module="$2"
dump="$("$objdump" -p "$module")"
fail() { echo "FAIL: $*" >&2; exit 1; }

dlls="$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print $3}' | sort | tr '\n' ' ')"
[ "$dlls" = "KERNEL32.dll QuorlAPI.dll QuorlAudio.dll msvcrt.dll " ] || fail "imported DLLs: $dlls"

# Names imported from one DLL: the lines after its "DLL Name:" up to the next blank line.
imports_of() {
  awk -v dll="$1" '
    /DLL Name:/ { on = ($3 == dll); next }
    on && /^[[:space:]]*$/ { on = 0 }
    on && NF >= 3 && $1 ~ /^[0-9a-f]+$/ { print $3 }' <<<"$dump" | sort | tr '\n' ' '
}
api="$(imports_of QuorlAPI.dll)"
want_api="atom_arg_getdouble attr_args_offset attr_args_process attr_offset_new class_addattr class_addmethod class_attr_addattr_format class_new class_register gensym gensym_tr object_alloc outlet_new proxy_getinlet "
[ "$api" = "$want_api" ] || fail "QuorlAPI imports: $api"
audio="$(imports_of QuorlAudio.dll)"
[ "$audio" = "class_dspinit dsp_add64 z_dsp_free z_dsp_setup " ] || fail "QuorlAudio imports: $audio"
imports_of KERNEL32.dll | grep -qw DisableThreadLibraryCalls || fail "DisableThreadLibraryCalls not imported"

grep -q "^Name.*velmo~.qext64" <<<"$dump" || fail "export directory does not record velmo~.qext64"
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[[:space:]]*\[/ { print } on && /^[[:space:]]*$/ { exit }' <<<"$dump")"
[ "$(wc -l <<<"$exports")" = 1 ] || fail "more than one export: $exports"
grep -Eq '\[[[:space:]]*0\] ext_main' <<<"$exports" || fail "export is not ext_main: $exports"
grep -q "Ordinal Base 1" <<<"$dump" || fail "ordinal base is not 1"
echo "module tables as expected"
