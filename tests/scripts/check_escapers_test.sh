#!/usr/bin/env bash
# The one-escaper check against trees with a known answer: copies of src/ with
# a planted escaper of their own (a character reference written outside the
# HTML writer, a function named as an HTML escaper) or markup pasted outside
# the writer must fail and name the planted line; markup in the writer's
# fixed-markup form (html::raw, a constexpr constant) or in a comment must
# pass; the real tree must pass.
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

plant entity engine/http/server.cpp 'static const char* lt = "&lt;";'
plant numeric_entity web/progress_bar.cpp 'static const char* apostrophe = "&#39;";'
plant escaper_function import/log_formats.cpp 'std::string escape_html_text(std::string_view text) {'
plant pasted_tag web/response_writer.cpp 'void planted(thread_struct* ctx, const char* v) { append_to_response(ctx, "<td>", v); }'
plant pasted_end_tag core/utilities.cpp 'static const char* planted_end = "</b>";'
plant tag_after_text web/html_writer.cpp 'static const char* planted_note = "{LANG_NOTE}<p>";'
plant tag_in_template web/response_writer.cpp 'void planted(thread_struct* ctx) { write_expanded_text(ctx, "<b>{TITLE}</b>"); }'
plant report_tag reports/calendar_page.cpp 'void planted(thread_struct* ctx, const char* v) { append_to_response(ctx, "<td bgcolor=\"", v, "\">"); }'
plant report_template reports/report_page.cpp 'void planted(thread_struct* ctx) { write_expanded_text(ctx, "{MORE_INFO}</a>)"); }'
plant tag_beside_raw web/html_writer.cpp 'void planted(thread_struct* ctx, const char* v) { write_html(ctx, html::raw("<i>"), html::text(v)); append_to_response(ctx, "</i>"); }'

# pass NAME FILE LINE: FILE (below src/) gets LINE at its end; the check must pass.
pass() {
  local name=$1 file=$2 line=$3
  local tree output
  tree=$(fresh_tree "$name")
  printf '%s\n' "$line" >>"$tree/src/$file"
  if output=$(bash "$CHECK" "$tree" 2>&1); then
    echo "ok   $name"
  else
    echo "FAIL $name: the check refused $file with: $line"
    echo "$output"
    failures=$((failures + 1))
  fi
}

pass raw_markup web/response_writer.cpp 'void planted(thread_struct* ctx, const char* v) { write_html(ctx, html::raw("<td class=\"x\">" "</td>"), html::text(v)); }'
pass markup_constant web/html_writer.cpp 'constexpr char PLANTED_ROW[] = "<tr>"'$'\n''  "</tr>";'
pass markup_in_comment core/utilities.cpp '// writes "<td>" cells'
pass less_than_text core/utilities.cpp 'static const char* planted_rule = "a < b, 1<2";'

finish_checks
