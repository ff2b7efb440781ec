# Sourced by the bench scripts: a run folder of their own for one Brindle
# program, the multi-threaded options for a number of cores, and generated
# logs.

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
