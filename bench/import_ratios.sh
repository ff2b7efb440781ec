#!/usr/bin/env bash
# Two ratios of Brindle's import (examples/profiles/combined), each timed R
# times in one run, the median printed last; see docs/speed.md. Builds nothing;
# not part of CI (it takes minutes).
#   update: '-cm ud' of A new lines onto a database built from N lines, over
#           '-cm cd' of the same A lines alone (an update should cost what it
#           adds, not what the database holds)
#   gzip:   the lines per second of a G-line log split in 8 gzip files, over
#           those of the same log uncompressed (one file)
# Both imports run multi-threaded on T cores (the options of compare_peers.sh).
#
# Usage: bench/import_ratios.sh [-b BRINDLE] [-n LINES] [-a ADDED] [-g LINES] [-r RUNS]
#                               [-t THREADS] [-o 'OPTIONS'] [-k CACHE_DIR] [update|gzip]...
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the database's log (default 10000000)
#   -a  lines added by the update (default 100000)
#   -g  lines of the gzip ratio's log (default 2000000, compare_peers.sh's)
#   -r  runs of each timing (default 5)
#   -t  cores of the imports (default: all)
#   -o  the imports' options instead of the thread counts
#   -k  where generated logs are kept (default /tmp/peers-bench)
#   the ratios to measure (default both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
brindle="$root/build/brindle"
lines=10000000
added=100000
gzip_lines=2000000
runs=5
threads=$(nproc)
options=""
cache=/tmp/peers-bench
usage() { sed -n '12,22p' "$0"; exit 2; }
while getopts "b:n:a:g:r:t:o:k:" option; do
  case $option in
    b) brindle=$OPTARG ;;
    n) lines=$OPTARG ;;
    a) added=$OPTARG ;;
    g) gzip_lines=$OPTARG ;;
    r) runs=$OPTARG ;;
    t) threads=$OPTARG ;;
    o) options=$OPTARG ;;
    k) cache=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
ratios=${*:-update gzip}
[ -x "$brindle" ] || { echo "no brindle program at $brindle (build it first, or give -b)" >&2; exit 1; }
brindle=$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")
. "$root/bench/brindle_run_folder.sh"
[ -n "$options" ] || options=$(multi_thread_options "$threads")
make_run_folder "$brindle" "$root"
database="$run/LogAnalysisInfo/Databases/sample"

# Seconds of one import: command mode, log source.
timed_import() {
  /usr/bin/time -f '%e' -o "$run/time" bash -c \
    "cd '$run' && ./brindle -rfcf sample -lsu '$2' -cm $1 -upb f $options" >"$run/output" 2>&1 \
    || { echo "brindle -cm $1 exited non-zero:" >&2; cat "$run/output" >&2; exit 1; }
  cat "$run/time"
}

# The hits the database holds must be the lines imported, or the time
# measured nothing.
check_hits() { # expected
  local shown
  shown=$(cd "$run" && ./brindle -rfcf sample -gh t 2>&1) || true
  grep -qx "hits: $1" <<<"$shown" || { echo "HITS DIFFER (want $1):"$'\n'"$shown" >&2; exit 1; }
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "brindle: $brindle; options: $options"
echo "uptime: $(uptime)"
for ratio in $ratios; do
  : >"$run/ratios"
  case $ratio in
    update)
      # The new lines come after the base log's 30 days from 2024-09-01.
      base=$(generated_log "$cache" combined "$lines" 7)
      new=$(generated_log "$cache" added "$added" 8 --start 2024-10-01 --days 1)
      echo "update: '-cm ud' of $added lines onto a database of $lines lines, over '-cm cd' of them alone"
      timed_import cd "$base" >/dev/null
      rm -rf "$run/base"
      cp -a "$database" "$run/base"
      printf '%-4s %10s %10s %8s\n' run ud_s cd_s ratio
      for i in $(seq "$runs"); do
        rm -rf "$database" && cp -a "$run/base" "$database"
        ud=$(timed_import ud "$new")
        check_hits $((lines + added))
        rm -rf "$database"
        cd=$(timed_import cd "$new")
        check_hits "$added"
        awk -v i="$i" -v u="$ud" -v c="$cd" 'BEGIN { printf "%-4s %10.2f %10.2f %8.2f\n", i, u, c, u / c }' | tee -a "$run/ratios"
      done
      rm -rf "$run/base" ;;
    gzip)
      base=$(generated_log "$cache" combined "$gzip_lines" 7)
      parts=$(gzip_parts "$cache" "$gzip_lines")
      echo "gzip: lines/s of the $gzip_lines-line log in 8 gzip files, over the log uncompressed"
      printf '%-4s %10s %10s %8s\n' run gzip_s plain_s ratio
      for i in $(seq "$runs"); do
        rm -rf "$database"
        zipped=$(timed_import cd "$parts")
        check_hits "$gzip_lines"
        rm -rf "$database"
        plain=$(timed_import cd "$base")
        check_hits "$gzip_lines"
        awk -v i="$i" -v z="$zipped" -v p="$plain" 'BEGIN { printf "%-4s %10.2f %10.2f %8.2f\n", i, z, p, p / z }' | tee -a "$run/ratios"
      done ;;
    *) usage ;;
  esac
  echo "$ratio median ratio: $(awk '{ print $4 }' "$run/ratios" | median)"
done
