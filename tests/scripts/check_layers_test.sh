#!/usr/bin/env bash
# The include-rule check against trees with a known answer: copies of src/ with
# one planted include that crosses the rule (core/ including engine/, and two
# folders of the same rank including each other) must fail and name the
# planted line; the real tree must pass.
#   tests/scripts/check_layers_test.sh REPOSITORY
set -euo pipefail
REPO=$(cd "${1:?usage: check_layers_test.sh REPOSITORY}" && pwd)
CHECK="$REPO/scripts/check_layers"
source "$(dirname "$0")/check_harness.sh"

# plant NAME FILE INCLUDE EXPECTED: FILE (below src/) gets INCLUDE after its
# first line in a fresh copy; the check must fail with EXPECTED in its output.
plant() {
  local name=$1 file=$2 include=$3 expected=$4
  local tree
  tree=$(fresh_tree "$name")
  sed -i "1a #include \"$include\"" "$tree/src/$file"
  expect_failure "$name" "$tree" "$expected" "src/$file includes $include"
}

plant upward core/sstring.cpp engine/run.h \
  "src/core/sstring.cpp:2: core/ (rank 0) includes engine/ (rank 7)"
plant same_rank web/form_input.cpp database/itemnums.h \
  "src/web/form_input.cpp:2: web/ (rank 2) includes database/ (rank 2)"

finish_checks
