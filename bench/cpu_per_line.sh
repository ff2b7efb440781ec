#!/usr/bin/env bash
# The CPU each log line costs the single-threaded import and the threaded one
# on all cores, and their ratio: user + system time over the lines of the
# generated log of compare_peers.sh, the two imports alternating R times in
# one sitting, with the load average beside each run and the medians last.
# CPU time moves much less with the host's load than wall time, so the ratio
# says how much more work the threads do for the same lines. Each run's hits
# must be the lines imported, or the script stops. Builds nothing; not part
# of CI; see docs/speed.md.
#
# Usage: bench/cpu_per_line.sh [-b BRINDLE] [-n LINES] [-t THREADS] [-r RUNS] [-k CACHE_DIR]
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the generated log (default 2000000, compare_peers.sh's)
#   -t  cores of the threaded import (default: all)
#   -r  runs of each import (default 5)
#   -k  where generated logs are kept (default /tmp/peers-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/brindle_run_folder.sh"
plain_log_setup "$root" 5 '11,16' "$@"

# One import (-cm cd) with the options given; prints "cpu_seconds peak_kb".
import_cpu() {
  local timing="$run/time.txt" shown hits
  (cd "$run" && /usr/bin/time -f '%U %S %M' -o "$timing" \
     ./brindle -rfcf sample -lsu "$log" -cm cd "$@" >/dev/null 2>&1)
  shown=$(cd "$run" && ./brindle -rfcf sample -gh t 2>&1)
  hits=$(sed -n 's/^hits: //p' <<<"$shown")
  [ "$hits" = "$lines" ] || { echo "hits $hits, not the $lines lines imported; options $*" >&2; exit 1; }
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$timing"
}

echo "brindle: $brindle; threaded options: $mt_options"
echo "log: $log ($lines lines)"
printf "%-4s %8s %9s %8s %9s %7s %6s\n" run 1t_cpu_s 1t_us/ln mt_cpu_s mt_us/ln mt/1t load
ratios=()
for ((r = 1; r <= runs; r++)); do
  read -r one _ < <(import_cpu -mlr false)
  # shellcheck disable=SC2086
  read -r many _ < <(import_cpu $mt_options)
  ratio=$(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  printf "%-4s %8s %9s %8s %9s %7s %6s\n" "$r" "$one" \
    "$(awk -v c="$one" -v n="$lines" 'BEGIN { printf "%.2f", c * 1e6 / n }')" "$many" \
    "$(awk -v c="$many" -v n="$lines" 'BEGIN { printf "%.2f", c * 1e6 / n }')" "$ratio" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
echo "median mt/1t: $(printf "%s\n" "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
