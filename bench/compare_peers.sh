#!/usr/bin/env bash
# Side-by-side speed of Brindle's import and its peers on one generated Apache
# combined log (examples/profiles/combined, -cm cd): lines/s (wall time) and
# peak RSS of analog, webalizer, goaccess, wc -l, Brindle single-threaded (its
# default) and Brindle multi-threaded, in one run; with -r, R such runs and
# each run's ratios with their medians. Builds nothing; see
# docs/speed.md. Not part of CI: it may install the peers and takes minutes.
#
# Usage: bench/compare_peers.sh [-b BRINDLE] [-p PEERS_BENCH] [-n LINES] [-m]
#                               [-t THREADS] [-o 'OPTIONS'] [-k CACHE_DIR] [-r RUNS]
#   -b  the built brindle program (default build/brindle)
#   -p  peers_bench.sh (default $PEERS_BENCH, else ../shared/tools/peers_bench.sh
#       beside the repository, else /work/shared/tools/peers_bench.sh)
#   -n  lines of the generated log (default 2000000)
#   -m  the memory check: a 10 M-line log (-n 10000000)
#   -t  cores of the multi-threaded run (default: all): a crew of T - 1
#       workers (at least 3), '-mlr true -lpt 1 -lft F -dft D -dct 2'
#       with F + D = T - 2, as docs/architecture.md advises
#   -o  the multi-threaded run's options instead
#   -k  where generated logs are kept (default /tmp/peers-bench)
#   -r  runs (default 1); after the runs: per run brindle-mt / analog,
#       brindle-1t / webalizer and brindle-mt / brindle-1t, and their medians
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
brindle="$root/build/brindle"
peers="${PEERS_BENCH:-$root/../shared/tools/peers_bench.sh}"
# A worktree beside the others sees the workplace's shared folder instead.
[ -n "${PEERS_BENCH:-}" ] || [ -r "$peers" ] || peers=/work/shared/tools/peers_bench.sh
lines=2000000
seed=7
threads=$(nproc)
mt_options=""
cache=/tmp/peers-bench
runs=1
usage() { sed -n '9,22p' "$0"; exit 2; }
while getopts "b:p:n:mt:o:k:r:" option; do
  case $option in
    b) brindle=$OPTARG ;;
    p) peers=$OPTARG ;;
    n) lines=$OPTARG ;;
    m) lines=10000000 ;;
    t) threads=$OPTARG ;;
    o) mt_options=$OPTARG ;;
    k) cache=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) usage ;;
  esac
done
. "$root/bench/brindle_run_folder.sh"
[ -n "$mt_options" ] || mt_options=$(multi_thread_options "$threads")
[ -x "$brindle" ] || { echo "no brindle program at $brindle (build it first, or give -b)" >&2; exit 1; }
[ -r "$peers" ] || { echo "no peers_bench.sh at $peers (give -p or PEERS_BENCH)" >&2; exit 1; }
brindle=$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")

make_run_folder "$brindle" "$root"
import="cd '$run' && ./brindle -rfcf sample -lsu {LOG} -cm cd -upb f"

# The hits and bytes of the database just built must be the log's own, or the
# time measured nothing; the verdicts are printed under the table.
notes=""
check_totals() { # name
  local truth="$log.truth.json" shown want_lines want_bytes
  shown=$(cd "$run" && ./brindle -rfcf sample -gh t 2>&1) || true
  want_lines=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["lines"])' "$truth")
  want_bytes=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["bytes"])' "$truth")
  if grep -qx "hits: $want_lines" <<<"$shown" && grep -qx "bandwidth: $want_bytes" <<<"$shown"; then
    notes+="$1: totals match the log ($want_lines hits, $want_bytes bytes)"$'\n'
  else
    notes+="$1: TOTALS DIFFER from the log ($want_lines hits, $want_bytes bytes):"$'\n'"$shown"$'\n'
    status=1
  fi
}

status=0
log="$cache/combined-$lines-$seed.log"
echo "brindle: $brindle; multi-threaded options: $mt_options"
: >"$run/table"
for round in $(seq "$runs"); do
  [ "$runs" = 1 ] || echo "run $round of $runs; uptime: $(uptime)"
  {
    # The peers and Brindle single-threaded; peers_bench.sh generates the log once.
    bash "$peers" -n "$lines" -s "$seed" -k "$cache" -c "$import" | sed 's/^command   /brindle-1t/'
    check_totals brindle-1t
    # Brindle multi-threaded right after, on the same cached log, timed and
    # printed the way peers_bench.sh times its commands.
    /usr/bin/time -f '%e %M' -o "$run/time" bash -c "${import//\{LOG\}/$log} $mt_options" \
      >"$run/output" 2>&1 || { echo "(brindle-mt exited non-zero:)" >&2; cat "$run/output" >&2; }
    read -r seconds rss <"$run/time"
    awk -v n="brindle-mt" -v l="$lines" -v s="$seconds" -v r="$rss" \
      'BEGIN { if (s < 0.001) s = 0.001; printf "%-10s %12.0f %10d\n", n, l / s, r }'
    check_totals brindle-mt
  } > >(tee -a "$run/table")
  wait $!
done
printf '%s' "$notes"
if [ "$runs" != 1 ]; then
  # Each run's ratios (lines/s over lines/s of the same run), then the medians.
  awk '
    $1 == "tool" { n++ }
    $1 ~ /^(analog|webalizer|brindle-1t|brindle-mt)$/ { v[n, $1] = $2 }
    function median(a, k,   i, j, t) {
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
      printf "%-4s %14s %18s %14s\n", "run", "mt/analog", "1t/webalizer", "mt/1t"
      for (i = 1; i <= n; i++) {
        a[i] = v[i, "brindle-mt"] / v[i, "analog"]; w[i] = v[i, "brindle-1t"] / v[i, "webalizer"]
        s[i] = v[i, "brindle-mt"] / v[i, "brindle-1t"]
        printf "%-4d %14.2f %18.2f %14.2f\n", i, a[i], w[i], s[i]
      }
      printf "%-4s %14.2f %18.2f %14.2f\n", "med", median(a, n), median(w, n), median(s, n)
    }' "$run/table"
fi
exit $status
