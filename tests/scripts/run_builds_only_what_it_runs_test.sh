#!/usr/bin/env bash
# scripts/run and scripts/sample build only the programs they run (the
# engine), never the tests and benchmarks: on a copy of the scripts, with
# apt-get, sudo and cmake replaced by stand-ins that record their arguments and
# a stand-in engine, every build the scripts ask for must name its target.
#   tests/scripts/run_builds_only_what_it_runs_test.sh REPOSITORY
set -euo pipefail
repo=$(cd "${1:?usage: run_builds_only_what_it_runs_test.sh REPOSITORY}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

tree="$scratch/tree"
mkdir -p "$tree/build" "$scratch/bin"
cp -R "$repo/scripts" "$repo/examples" "$tree/"
calls="$scratch/calls"
: >"$calls"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$scratch/bin/$tool"
done
printf '#!/bin/sh\necho "cmake $*" >>"%s"\n' "$calls" >"$scratch/bin/cmake"
printf '#!/bin/sh\necho "brindle $*" >>"%s"\n' "$calls" >"$tree/build/brindle"
chmod +x "$scratch/bin/"* "$tree/build/brindle"
export PATH="$scratch/bin:$PATH"

# check NAME COMMAND...: runs COMMAND in the copy; every "cmake --build" it
# makes must build the engine's target alone.
check() {
  local name=$1
  shift
  : >"$calls"
  if ! (cd "$tree" && "$@") >"$scratch/out" 2>&1; then
    echo "FAIL $name: the script failed:"
    cat "$scratch/out"
    failures=$((failures + 1))
    return
  fi
  local builds
  builds=$(grep '^cmake --build' "$calls" || true)
  if [ -z "$builds" ]; then
    echo "FAIL $name: no build was made"
    failures=$((failures + 1))
  elif grep -v -- '--target brindle$' <<<"$builds" | grep -q .; then
    echo "FAIL $name: a build other than the engine's alone:"
    echo "$builds"
    failures=$((failures + 1))
  fi
  if ! grep -q '^brindle ' "$calls"; then
    echo "FAIL $name: the engine was not run"
    failures=$((failures + 1))
  fi
}

check "run with arguments" bash scripts/run -v egb
check "sample" bash scripts/sample 20

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "scripts/run and scripts/sample build the engine alone"
