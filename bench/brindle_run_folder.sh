# Sourced by the bench scripts: a run folder of their own for one Brindle
# program, and the multi-threaded options for a number of cores.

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
