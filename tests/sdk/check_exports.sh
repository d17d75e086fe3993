#!/usr/bin/env bash
# Fails when a shared library exports a symbol that the allow-list does not
# name, by its mangled or its demangled name. Usage: check_exports.sh <library> <allow-list>
set -euo pipefail
library="$1"
allow_list="$2"

patterns="$(mktemp)"
trap 'rm -f "$patterns"' EXIT
grep -Ev '^(#|$)' "$allow_list" > "$patterns"

# Mangled names of the defined dynamic symbols. AddressSanitizer marks each
# exported global with an "__odr_asan." twin; it is checked under the
# global's own name.
names="$(nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sed 's/^__odr_asan\.//' | sort -u)"
if [ -z "$names" ]; then
  echo "no exported symbols read from $library" >&2
  exit 1
fi
# A symbol passes when its mangled or its demangled name matches a pattern.
leaked="$(printf '%s\n' "$names" | { grep -Ev -f "$patterns" || true; } | c++filt | { grep -Ev -f "$patterns" || true; })"
if [ -n "$leaked" ]; then
  echo "$library exports symbols outside its public API:" >&2
  printf '  %s\n' "$leaked" >&2
  echo "Hide them, or extend $allow_list when they are new public API." >&2
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) exported symbols, all public API"
