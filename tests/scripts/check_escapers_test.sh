#!/usr/bin/env bash
# The one-escaper check against trees with a known answer: copies of src/ with
# a planted escaper of their own (a character reference written outside the
# HTML writer, a function named as an HTML escaper) must fail and name the
# planted line; the real tree must pass.
#   tests/scripts/check_escapers_test.sh REPOSITORY
set -euo pipefail
REPO=$(cd "${1:?usage: check_escapers_test.sh REPOSITORY}" && pwd)
CHECK="$REPO/scripts/check_escapers"
source "$(dirname "$0")/check_harness.sh"

# plant NAME FILE LINE: FILE (below src/) gets LINE at its end in a fresh copy;
# the check must fail and name that line.
plant() {
  local name=$1 file=$2 line=$3
  local tree
  tree=$(fresh_tree "$name")
  printf '%s\n' "$line" >>"$tree/src/$file"
  expect_failure "$name" "$tree" "src/$file:$(wc -l <"$tree/src/$file"):" "src/$file has: $line"
}

plant entity engine/server.cpp 'static const char* lt = "&lt;";'
plant numeric_entity web/progress_bar.cpp 'static const char* apostrophe = "&#39;";'
plant escaper_function import/log_formats.cpp 'std::string escape_html_text(std::string_view text) {'

finish_checks
