#!/usr/bin/env bash
# scripts/check_alone against small builds with a known answer: a file that
# touches a field guarded by a lock without holding it, one that leaves a
# [[nodiscard]] result unused, and a file of a unity batch that compiles only
# after its neighbour must each fail and name the planted line; the same files
# done right must pass.
#   tests/scripts/check_alone_test.sh REPOSITORY
set -euo pipefail
REPO=$(cd "${1:?usage: check_alone_test.sh REPOSITORY}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# build NAME FILE...: a build folder whose compile_commands.json compiles each
# FILE (below the case's folder) with the project's headers; a FILE named
# Unity/... is a batch. Prints the folder.
build() {
  local name=$1 entries="" file
  shift
  mkdir -p "$scratch/$name/build"
  for file in "$@"; do
    entries+="${entries:+,}{\"directory\": \"$scratch/$name/build\", \"file\": \"$scratch/$name/$file\","
    entries+=" \"command\": \"c++ -std=c++20 -Wall -Wextra -I$REPO/src -o x.o -c $scratch/$name/$file\"}"
  done
  echo "[$entries]" >"$scratch/$name/build/compile_commands.json"
  echo "$scratch/$name/build"
}

# check NAME EXPECTED FILE...: scripts/check_alone must fail on the build of
# FILE... with EXPECTED in its report, or pass when EXPECTED is empty.
check() {
  local name=$1 expected=$2 output status=0
  shift 2
  output=$(python3 "$REPO/scripts/check_alone" "$(build "$name" "$@")" 2>&1) || status=$?
  if [ -z "$expected" ] && [ "$status" -ne 0 ]; then
    echo "FAIL $name: the check failed on files done right:"
    echo "$output"
    failures=$((failures + 1))
  elif [ -n "$expected" ] && [ "$status" -eq 0 ]; then
    echo "FAIL $name: the check passed a planted fault"
    failures=$((failures + 1))
  elif [ -n "$expected" ] && ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $name: the report does not name the planted line ($expected):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# source NAME FILE TEXT: writes a source file of case NAME.
source_file() {
  mkdir -p "$(dirname "$scratch/$1/$2")"
  printf '%s\n' "$3" >"$scratch/$1/$2"
}

for name in unlocked locked; do
  hold='MutexLockHolder hold(nullptr, &process.active_request_lock);'
  if [ $name = unlocked ]; then hold=''; fi
  source_file $name count.cpp "#include \"core/process_record.h\"
int requests() {
  ProcessRecord& process = process_record();
  $hold
  return process.active_request_count;
}"
done
check unlocked "count.cpp:5:18: error: reading variable 'active_request_count' requires holding mutex" count.cpp
check locked "" count.cpp

for name in unused tested; do
  call='split_last_name(path, folder, name);'
  if [ $name = tested ]; then call='if (!split_last_name(path, folder, name)) return {};'; fi
  source_file $name split.cpp "#include \"core/folder_handles.h\"
std::string folder_of(const std::string& path) {
  std::string folder, name;
  $call
  return folder;
}"
done
check unused "split.cpp:4:3: error: ignoring return value" split.cpp
check tested "" split.cpp

# In a batch, second.cpp gets <string> from first.cpp before it.
for name in batch_leans batch_alone; do
  source_file $name first.cpp '#include <string>
std::string first() { return "first"; }'
  include='#include <string>'
  if [ $name = batch_leans ]; then include=''; fi
  source_file $name second.cpp "$include
std::string second() { return \"second\"; }"
  source_file $name Unity/unity_0_cxx.cxx "#include \"$scratch/$name/first.cpp\"
#include \"$scratch/$name/second.cpp\""
done
check batch_leans "second.cpp:2:" Unity/unity_0_cxx.cxx
check batch_alone "" Unity/unity_0_cxx.cxx

exit $((failures > 0))
