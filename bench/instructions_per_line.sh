#!/usr/bin/env bash
# Instructions per log line of each import stage, counted by callgrind for one
# single-threaded import (-cm cd) of a generated Apache combined log with
# examples/profiles/combined. The counts do not move with the machine's load,
# so two programs can be compared on a busy host; see docs/speed.md. Not part
# of CI: it runs the import under valgrind (about half a minute).
#
# Usage: bench/instructions_per_line.sh [BRINDLE] [LOG]
#   BRINDLE  the built program (default build/brindle)
#   LOG      the log (default: the first 200,000 lines of
#            /tmp/peers-bench/combined-2000000-7.log, which
#            bench/compare_peers.sh generates)
# Prints the instructions per line of the whole program, of process_log_entry
# and of its four stages; keeps callgrind's inclusive and self listings and
# the database built (to compare two programs' databases byte for byte with
# diff -r -x lastoperation) in the folder it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
brindle=$(readlink -f "${1:-$root/build/brindle}")
log=${2:-}
if [ -z "$log" ]; then
  log=/tmp/peers-bench/c200k.log
  full=/tmp/peers-bench/combined-2000000-7.log
  [ -r "$log" ] || { [ -r "$full" ] || { echo "no $full: run bench/compare_peers.sh once, or give a log" >&2; exit 1; }
                     head -200000 "$full" >"$log"; }
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
lines=$(wc -l <"$log")
out=$(mktemp -d /tmp/brindle-instructions-XXXXXX)
cd "$out"
cp "$brindle" brindle
{ ./brindle -ho cm >/dev/null 2>&1 || true; }
mkdir -p LogAnalysisInfo/Configs
cp "$root/examples/profiles/combined" LogAnalysisInfo/Configs/sample
valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" \
  ./brindle -rfcf sample -lsu "$log" -cm cd -upb f >"$out/valgrind.log" 2>&1
cp -a LogAnalysisInfo/Databases/sample "$out/db"
callgrind_annotate --inclusive=yes "$out/cg.out" 2>/dev/null >"$out/inclusive.txt"
callgrind_annotate "$out/cg.out" 2>/dev/null >"$out/self.txt"
count() { awk '{ gsub(",", "", $1); print $1; exit }'; }
per_line() { awk -v n="$1" -v l="$lines" 'BEGIN { printf "%.0f", n / l }'; }
printf "%-20s %10s\n" part "Ir/line"
printf "%-20s %10s\n" program "$(per_line "$(grep "PROGRAM TOTALS" "$out/inclusive.txt" | count)")"
for stage in process_log_entry parse_stage filter_stage final_stage feed_stage; do
  n=$(grep -E "[:]$stage\(" "$out/inclusive.txt" | grep -v '\.h:' | count)
  printf "%-20s %10s\n" "$stage" "$(per_line "${n:-0}")"
done
echo "kept in $out: inclusive.txt, self.txt (callgrind_annotate), cg.out, db (the database built)"
