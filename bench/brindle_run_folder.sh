# Sourced by the bench scripts: the options of those that import the
# generated log, a run folder of their own for one Brindle program, the
# multi-threaded options for a number of cores, generated logs, and imports
# traced by perf.

# The options of a script that imports the generated log of compare_peers.sh
# (-b BRINDLE, -n LINES, -t THREADS, -r RUNS, -k CACHE_DIR, -z for the log
# split in 8 gzip files), read into brindle (made absolute, and checked),
# lines, threads, runs, cache and gzipped (1 or 0); seed is compare_peers.sh's.
# Arguments: the repository root, the default runs, the lines of the calling
# script that tell its usage (a sed range), then the script's own arguments.
import_options() {
  local usage_lines=$3 option OPTIND=1
  brindle="$1/build/brindle"
  lines=2000000
  seed=7
  threads=$(nproc)
  runs=$2
  cache=/tmp/peers-bench
  gzipped=0
  shift 3
  while getopts "b:n:t:r:k:z" option; do
    case $option in
      b) brindle=$OPTARG ;;
      n) lines=$OPTARG ;;
      t) threads=$OPTARG ;;
      r) runs=$OPTARG ;;
      k) cache=$OPTARG ;;
      z) gzipped=1 ;;
      *) sed -n "${usage_lines}p" "$0"; exit 2 ;;
    esac
  done
  [ -x "$brindle" ] || { echo "no brindle program at $brindle (build it first, or give -b)" >&2; exit 1; }
  brindle=$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")
}

# Makes a temporary run folder (the program, the LogAnalysisInfo it makes on
# its first run, examples/profiles/combined as the profile "sample"), removed
# when the script exits, and sets run to it. Arguments: the program, the
# repository root.
make_run_folder() {
  run=$(mktemp -d /tmp/brindle-bench-XXXXXX)
  trap 'rm -rf "$run"' EXIT
  cp "$1" "$run/brindle"
  (cd "$run" && { ./brindle -ho cm >/dev/null 2>&1 || true; })
  mkdir -p "$run/LogAnalysisInfo/Configs"
  cp "$2/examples/profiles/combined" "$run/LogAnalysisInfo/Configs/sample"
}

# The set-up of a script that imports the plain generated log (-z refused):
# its options read (import_options), then mt_options for its cores, log, and
# the run folder (make_run_folder). Arguments: those of import_options.
plain_log_setup() {
  import_options "$@"
  [ "$gzipped" = 0 ] || { sed -n "${3}p" "$0"; exit 2; }
  mt_options=$(multi_thread_options "$threads")
  log=$(generated_log "$cache" combined "$lines" "$seed")
  make_run_folder "$brindle" "$1"
}

# The options of a multi-threaded import on T cores: a crew of T - 1 workers
# (at least 3), '-mlr true -lpt 1 -lft F -dft D -dct W' with F + D = T - 2,
# as docs/architecture.md advises. Argument: T.
multi_thread_options() {
  local crew=$(( $1 - 1 > 3 ? $1 - 1 : 3 ))
  local filter=$(( (crew - 1) / 3 > 1 ? (crew - 1) / 3 : 1 ))
  local writers=$(( $1 / 4 > 2 ? $1 / 4 : 2 ))
  echo "-mlr true -lpt 1 -lft $filter -dft $(( crew - 1 - filter )) -dct $writers -leps $(( 500 * crew ))"
}

# A generated log, made once and kept in a folder with its truth file beside
# it (gen_combined_log.py); its path is printed. Arguments: the folder, a name,
# lines, seed, then any further options of the generator.
generated_log() {
  local generator=/work/shared/tools/gen_combined_log.py
  [ -r "$generator" ] || generator="$(dirname "${BASH_SOURCE[0]}")/../../shared/tools/gen_combined_log.py"
  local log="$1/$2-$3-$4.log"
  mkdir -p "$1"
  [ -s "$log" ] || /usr/bin/python3 "$generator" --lines "$3" --seed "$4" "${@:5}" \
                     -o "$log" --truth "$log.truth.json" >&2
  echo "$log"
}

# The generated log of LINES lines (seed 7) split in 8 gzip files, made once
# and kept in a folder of the cache; the folder's path is printed. Arguments:
# the cache folder, lines.
gzip_parts() {
  local base parts="$1/gzip-parts-$2-7" part
  base=$(generated_log "$1" combined "$2" 7)
  if [ ! -s "$parts/part-7.log.gz" ]; then
    rm -rf "$parts" && mkdir -p "$parts"
    split -n l/8 -d -a 1 "$base" "$parts/part-"
    for part in "$parts"/part-?; do gzip -c "$part" >"$part.log.gz" && rm "$part"; done
  fi
  echo "$parts/"
}
# What the imports of end_phases.sh and thread_states.sh need, after
# import_options: perf, mt_options for threads cores, the generated log or
# its gzip parts (log), a run folder; prints what is run. Argument: the
# repository root.
prepare_traced_imports() {
  command -v perf >/dev/null || { echo "perf is needed (Debian package linux-perf)" >&2; exit 1; }
  mt_options=$(multi_thread_options "$threads")
  if [ "$gzipped" = 1 ]; then log=$(gzip_parts "$cache" "$lines")
  else log=$(generated_log "$cache" combined "$lines" "$seed"); fi
  make_run_folder "$brindle" "$1"
  echo "brindle: $brindle; log: $log; options: $mt_options"
}

# The imports of end_phases.sh and thread_states.sh: log imported with
# mt_options in the run folder (-cm cd, each over the database of the one
# before), once untimed (the program and the log come into memory), then
# runs times, each under `perf record` with the given options and events.
# Prints "run N" before each run's `perf script` lines (tid, time, event,
# trace). Arguments: perf record's options.
traced_imports() {
  local r
  trace_import "$@" >/dev/null
  for r in $(seq 1 "$runs"); do
    echo "run $r"
    trace_import "$@"
  done
}

# One import of traced_imports under `perf record` with the given options,
# and its events.
trace_import() {
  # shellcheck disable=SC2086  # the options are words
  (cd "$run" && perf record -q -o "$run/trace.data" "$@" \
     -- ./brindle -rfcf sample -lsu "$log" -cm cd -upb f $mt_options >"$run/output" 2>&1) \
    || { echo "the import exited non-zero:" >&2; cat "$run/output" >&2; exit 1; }
  perf script -i "$run/trace.data" -F tid,time,event,trace 2>/dev/null
}
