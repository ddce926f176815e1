#!/usr/bin/env bash
# The house style, checked: every C++ file as clang-format lays it out (.clang-format), and
# every if, for and while body in braces, as clang-tidy's brace check reads the build's
# compile commands. Usage: check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
for tool in clang-format clang-tidy git; do
  command -v "$tool" >/dev/null || { echo "style: $tool is not installed: skipped" >&2; exit 77; }
done
source_dir="$1"
build_dir="$2"
cd "$source_dir"
status=0
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "style: files above are not as clang-format lays them out (run clang-format -i)" >&2
  status=1
fi
# The translation units the native build compiles (Windows-only ones have no command there),
# with their headers in the project.
units=()
for unit in $(git ls-files 'core/*.cpp' 'host/*.cpp' 'standin/*.cpp' 'render/*.cpp'); do
  ! grep -qF "\"file\": \"$source_dir/$unit\"" "$build_dir/compile_commands.json" || units+=("$unit")
done
if ! printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet \
  --checks='-*,readability-braces-around-statements' --warnings-as-errors='*' \
  --header-filter="^$source_dir/(core|host|standin|render)/" 2>/dev/null; then
  echo "style: a body above is not in braces" >&2
  status=1
fi
exit "$status"
