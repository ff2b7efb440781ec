#!/usr/bin/env bash
# How far this host lets an import scale, beside how far Brindle's does: the
# generated log of compare_peers.sh cut into T slices of whole lines, each
# imported single-threaded into a database of its own, first one slice alone,
# then all T at once (T programs that share nothing but the host). Their
# scaling, T x alone / together, is the most any one program's threads could
# reach on this host with the same work per line; Brindle's own scaling on the
# whole log (single-threaded over multi-threaded, as compare_peers.sh times
# them) is printed beside it. The same again with whole logs: T copies of
# the single-threaded import of the whole log at once, against that import
# alone (the "1t" column), so that no slice's start and end weigh on the
# figure; columns "whole" (seconds of the T together) and "host-w". R runs
# and the medians. Builds nothing; not part of CI; see docs/speed.md.
#
# Usage: bench/host_scaling.sh [-b BRINDLE] [-n LINES] [-t THREADS] [-r RUNS] [-k CACHE_DIR]
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the generated log (default 2000000, compare_peers.sh's)
#   -t  slices and cores (default: all)
#   -r  runs (default 3)
#   -k  where generated logs are kept (default /tmp/peers-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/brindle_run_folder.sh"
# One run folder per slice, each with its own LogAnalysisInfo; the slices
# beside them. make_run_folder's folder holds them all and goes at exit.
plain_log_setup "$root" 3 '12,17' "$@"
split -n "l/$threads" -d -a 3 "$log" "$run/slice."
slices=("$run"/slice.*)
for i in "${!slices[@]}"; do
  mkdir "$run/$i"
  cp -r "$run/brindle" "$run/LogAnalysisInfo" "$run/$i/"
done

# Seconds since the epoch, to the nanosecond.
now() { date +%s.%N; }
# Folder i's database removed, in every folder: no run times the removal of
# the one before.
fresh_slices() { for i in "${!slices[@]}"; do rm -rf "$run/$i/LogAnalysisInfo/Databases"; done; }
# Imports a log (default: slice i) single-threaded into folder i's database.
# Arguments: i, the log.
import_in_folder() {
  (cd "$run/$1" && ./brindle -rfcf sample -lsu "${2:-${slices[$1]}}" -cm cd -upb f >"$run/$1/output" 2>&1) \
    || { echo "import $1 exited non-zero:" >&2; cat "$run/$1/output" >&2; exit 1; }
}
# Seconds of one import a folder, all at once. Argument: the log (default:
# each folder's slice).
import_side_by_side() {
  local start pids=() pid
  fresh_slices
  start=$(now)
  for i in "${!slices[@]}"; do import_in_folder "$i" "$@" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid"; done
  echo "$(now) - $start" | bc
}
# Seconds of the whole log's import with the given options (none: one
# thread), into a database of its own as well.
import_whole() {
  local start
  rm -rf "$run/LogAnalysisInfo/Databases"
  start=$(now)
  (cd "$run" && ./brindle -rfcf sample -lsu "$log" -cm cd -upb f "$@" >"$run/output" 2>&1) \
    || { echo "the whole log's import exited non-zero:" >&2; cat "$run/output" >&2; exit 1; }
  echo "$(now) - $start" | bc
}

echo "brindle: $brindle; $threads slices of $log; multi-threaded options: $mt_options"
# One untimed import first: the program and the slices come into memory.
import_in_folder 0
printf '%-4s %9s %9s %9s %9s %9s %12s %9s %9s\n' run alone together host 1t mt brindle whole host-w
: >"$run/table"
for round in $(seq "$runs"); do
  fresh_slices
  start=$(now); import_in_folder 0; alone=$(echo "$(now) - $start" | bc)
  together=$(import_side_by_side)
  one=$(import_whole)
  # shellcheck disable=SC2086
  all=$(import_whole $mt_options)
  whole=$(import_side_by_side "$log")
  awk -v r="$round" -v a="$alone" -v t="$together" -v n="${#slices[@]}" -v o="$one" -v m="$all" -v w="$whole" \
    'BEGIN { printf "%-4d %9.3f %9.3f %9.2f %9.3f %9.3f %12.2f %9.3f %9.2f\n", r, a, t, n * a / t, o, m, o / m, w, n * o / w }' \
    | tee -a "$run/table"
done
# Medians of the host's scaling and Brindle's.
awk '
  function median(a, k,   i, j, t) {
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  { n++; h[n] = $4; b[n] = $7; w[n] = $9 }
  END { printf "%-4s %9s %9s %9.2f %9s %9s %12.2f %9s %9.2f\n", "med", "", "", median(h, n), "", "", median(b, n), "", median(w, n) }' "$run/table"
