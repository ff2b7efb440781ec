#!/usr/bin/env bash
# The include-rule check against trees with a known answer: copies of src/ with
# one planted include that crosses the rule (core/ including engine/, and two
# folders of the same rank including each other) must fail and name the
# planted line; the real tree must pass.
#   tests/scripts/check_layers_test.sh REPOSITORY
set -euo pipefail
repo=$(cd "${1:?usage: check_layers_test.sh REPOSITORY}" && pwd)
check="$repo/scripts/check_layers"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# plant NAME FILE INCLUDE EXPECTED: FILE (below src/) gets INCLUDE after its
# first line in a fresh copy; the check must fail with EXPECTED in its output.
plant() {
  local name=$1 file=$2 include=$3 expected=$4
  local tree="$scratch/$name"
  mkdir -p "$tree"
  cp -R "$repo/src" "$tree/src"
  sed -i "1a #include \"$include\"" "$tree/src/$file"
  local output status=0
  output=$(bash "$check" "$tree" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL $name: the check passed a tree where src/$file includes $include"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $name: the report does not name the planted line ($expected):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

plant upward core/sstring.cpp engine/run.h \
  "src/core/sstring.cpp:2: core/ (rank 0) includes engine/ (rank 7)"
plant same_rank web/form_input.cpp database/itemnums.h \
  "src/web/form_input.cpp:2: web/ (rank 2) includes database/ (rank 2)"

if output=$(bash "$check" "$repo" 2>&1); then
  echo "ok   real tree"
else
  echo "FAIL real tree: $output"
  failures=$((failures + 1))
fi
exit $((failures > 0))
