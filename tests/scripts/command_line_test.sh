#!/usr/bin/env bash
# The command line as a shell user meets it: the real program run by bash from
# a folder of its own, its standard output and standard error apart, real logs
# counted by awk, the progress display on as installed (only the table export
# turns it off, as the usage shows). Each case prints "ok NAME" or "FAIL NAME: why".
#   tests/scripts/command_line_test.sh BRINDLE SOURCE_DIR
set -uo pipefail
BRINDLE=$(realpath "${1:?usage: command_line_test.sh BRINDLE SOURCE_DIR}")
SOURCE_DIR=$(realpath "${2:?usage: command_line_test.sh BRINDLE SOURCE_DIR}")
scratch=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
passed=0
failed=0

ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# A log of the shared test data (beside the source tree, as CI lays it, or
# in the work place's shared folder).
shared_log() {
  local folder
  for folder in "$SOURCE_DIR/../shared" /work/shared; do
    if [ -r "$folder/testdata/logs/$1" ]; then echo "$folder/testdata/logs/$1"; return; fi
  done
}

# install NAME [PROFILE...]: a folder with the program as ./brindle and the
# example profiles in LogAnalysisInfo/Configs; prints the folder.
install() {
  local folder="$scratch/$1" profile
  shift
  mkdir -p "$folder/LogAnalysisInfo/Configs"
  ln -s "$BRINDLE" "$folder/brindle"
  for profile in "$@"; do cp "$SOURCE_DIR/examples/profiles/$profile" "$folder/LogAnalysisInfo/Configs/"; done
  echo "$folder"
}

# The value of a line "NAME: value" of -gh t's output.
total() { sed -n "s/^$1: //p" <<<"$2"; }

# sample_log PATH LINES SEED: the deterministic combined log of the sample.
sample_log() { python3 "$SOURCE_DIR/scripts/make_sample_log.py" --lines "$2" --seed "$3" -o "$1"; }

# built LINES SEED: in the current folder, access.log of the sample and the
# combined profile's database built from it.
built() {
  sample_log access.log "$1" "$2"
  ./brindle -rfcf combined -lsu "$PWD/access.log" -cm cd > /dev/null 2>&1
}

# A log refused for its format names the format that reads it; the advice,
# given as printed, builds the database, whose totals are awk's count.
case_wrong_format_advice() {
  local log folder advice status=0
  log=$(shared_log squid-native-skybodrik.log)
  if [ -z "$log" ]; then fail wrong_format_advice "the shared Squid log is missing"; return; fi
  folder=$(install advice combined)
  cd "$folder" || return
  ./brindle -rfcf combined -lsu "$log" -cm cd > out.txt 2> err.txt || status=$?
  advice=$(grep -o 'give -lff "[^"]*"' err.txt | head -1)
  if [ "$status" -eq 0 ] || [ -z "$advice" ]; then
    fail wrong_format_advice "the refusal (status $status) gives no -lff advice: $(cat err.txt)"
    return
  fi
  # The words after "give", split and unquoted as the shell would.
  eval "set -- ${advice#give }"
  if ! ./brindle -rfcf combined -lsu "$log" -cm cd "$@" > out.txt 2> err.txt; then
    fail wrong_format_advice "the printed advice ($advice) fails: $(cat err.txt)"
    return
  fi
  local totals lines bytes
  totals=$(./brindle -rfcf combined -gh t 2>&1)
  lines=$(wc -l < "$log")
  bytes=$(awk '{ s += $5 } END { print s }' "$log")
  if [ "$(total hits "$totals")" != "$lines" ] || [ "$(total bandwidth "$totals")" != "$bytes" ]; then
    fail wrong_format_advice "totals after the advice ($advice) are not $lines hits, $bytes bytes: $totals"
    return
  fi
  ok wrong_format_advice
}

# Every action -ho cm names, in full and short, is one the program takes.
case_help_modes() {
  local folder help pairs name short named=0 refused=""
  folder=$(install modes combined)
  cd "$folder" || return
  built 200 5
  help=$(./brindle -ho cm 2>&1)
  pairs=$(grep -oE '[a-z0-9_]+ \([a-z0-9]+\)' <<<"$help" | tr -d '()')
  for name in create_database update_database; do
    grep -q "^$name " <<<"$pairs" || refused+=" $name (not in the help)"
  done
  while read -r name short; do
    for mode in "$name" "$short"; do
      named=$((named + 1))
      ./brindle -rfcf combined -cm "$mode" -lsu "$folder/access.log" > out.txt 2>&1
      grep -q 'Unknown configuration mode' out.txt && refused+=" $mode"
    done
  done <<<"$pairs"
  if [ -n "$refused" ] || [ "$named" -lt 16 ]; then
    fail help_modes "of the $named modes the help names, refused:$refused"
    return
  fi
  ok help_modes
}

# A table export's standard output is the table alone; an error goes to
# standard error with a non-zero status.
case_errors_to_standard_error() {
  local folder status=0
  folder=$(install export combined)
  cd "$folder" || return
  built 300 7
  ./brindle -rfcf combined -cm evt -asv nosuch -iso exportall -upb f -v 0 > view.csv 2> err.txt ||
    status=$?
  if [ "$status" -eq 0 ] || [ -s view.csv ] || ! grep -q nosuch err.txt; then
    fail errors_to_standard_error "a failed export (status $status) wrote [$(cat view.csv)] to standard output and [$(cat err.txt)] to standard error"
    return
  fi
  status=0
  ./brindle -rfcf combined -cm evt -asv 1 -iso exportall -upb f -v 0 > view.csv 2> err.txt || status=$?
  local rows
  rows=$(grep -c . view.csv)
  if [ "$status" -ne 0 ] || [ -s err.txt ] || [ "$(head -1 view.csv | cut -c1-11)" != '"Date/time"' ] ||
     [ "$rows" -ne "$(wc -l < view.csv)" ]; then
    fail errors_to_standard_error "an export (status $status) wrote [$(cat view.csv)] and [$(cat err.txt)]"
    return
  fi
  ok errors_to_standard_error
}

# Logs rotated under a wildcard source (access.log to access.log.1, then
# compressed, and a new access.log) are counted once each, with no line the
# data does not hold; a bad line is named by its log and its line there.
case_rotated_logs() {
  local folder out totals
  folder=$(install rotated combined)
  cd "$folder" || return
  sample_log access.log 1000 11
  ./brindle -rfcf combined -lsu "$folder/access.log*" -cm cd > /dev/null 2>&1
  mv access.log access.log.1
  gzip access.log.1
  sample_log access.log 1000 12
  out=$(./brindle -rfcf combined -lsu "$folder/access.log*" -cm ud 2>&1)
  totals=$(./brindle -rfcf combined -gh t 2>&1)
  if grep -q 'could not be read' <<<"$out" || [ "$(total hits "$totals")" != 2000 ]; then
    fail rotated_logs "the update after a rotation says [$out]; totals: $totals"
    return
  fi
  echo 'a line with no date' >> access.log
  sample_log more.log 5 13
  cat more.log >> access.log
  out=$(./brindle -rfcf combined -lsu "$folder/access.log*" -cm ud 2>&1)
  totals=$(./brindle -rfcf combined -gh t 2>&1)
  if ! grep -q "1 line could not be read ($folder/access.log line 1001: " <<<"$out" ||
     [ "$(total hits "$totals")" != 2005 ]; then
    fail rotated_logs "a bad line at line 1001 of access.log is reported as [$out]; totals: $totals"
    return
  fi
  ok rotated_logs
}

# A profile of two logs, one compressed: an update with nothing new adds
# nothing and reads no line that is not there.
case_two_sources_update() {
  local folder out totals
  folder=$(install two combined)
  cd "$folder" || return
  sample_log old.log 700 21
  gzip old.log
  sample_log new.log 300 22
  echo "log_source_url \"$folder/old.log.gz%0A$folder/new.log\"" >> LogAnalysisInfo/Configs/combined
  ./brindle -rfcf combined -cm cd > /dev/null 2>&1
  out=$(./brindle -rfcf combined -cm ud 2>&1)
  totals=$(./brindle -rfcf combined -gh t 2>&1)
  if grep -q 'could not be read' <<<"$out" || [ "$(total hits "$totals")" != 1000 ]; then
    fail two_sources_update "an update with nothing new says [$out]; totals: $totals"
    return
  fi
  ok two_sources_update
}

# A second server on a port already served fails at once, naming the port,
# and its supervisor starts no other child.
case_port_in_use() {
  local first second port status=0
  first=$(install first)
  second=$(install second)
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$first" && exec ./brindle -ws t -wsp "$port" > out.txt 2>&1) &
  servers+=($!)
  local waited=0
  until [ -s "$first/LogAnalysisInfo/IPC/URL" ] || [ "$waited" -ge 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  # The bound only ends a run that restarts its child for a minute.
  (cd "$second" && timeout 50 ./brindle -ws t -wsp "$port" > out.txt 2>&1) || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || ! grep -q "Port $port is in use" "$second/out.txt" ||
     grep -q RESTART_SERVER "$second"/LogAnalysisInfo/TaskLog* 2>/dev/null; then
    fail port_in_use "the second server ended with status $status: $(cat "$second/out.txt")"
  else
    ok port_in_use
  fi
  touch "$first/LogAnalysisInfo/IPC/Terminate"
}

# A record of processed data that cannot be read: the update cannot tell what
# the database holds, so it stops before it counts the log again, says so on
# standard error and in the TaskLog, and tells how to rebuild.
case_unreadable_seen_data() {
  local folder out totals status=0
  folder=$(install seen combined)
  cd "$folder" || return
  built 500 31
  # A link to itself: no user, root included, can read it.
  rm LogAnalysisInfo/Databases/combined/seendata
  ln -s seendata LogAnalysisInfo/Databases/combined/seendata
  out=$(./brindle -rfcf combined -lsu "$folder/access.log" -cm ud 2>&1 >/dev/null) || status=$?
  totals=$(./brindle -rfcf combined -gh t 2>&1)
  if [ "$status" -eq 0 ] || [ "$(total hits "$totals")" != 500 ] ||
     ! grep -q 'record of processed log data .*seendata cannot be read' <<<"$out" ||
     ! grep -q -- '-rfcf combined -cm cd' <<<"$out" ||
     ! grep -q 'ERROR.*would count those lines again' LogAnalysisInfo/TaskLog*; then
    fail unreadable_seen_data "the update ended with $status and says [$out]; totals: $totals"
    return
  fi
  ok unreadable_seen_data
}

# An update that worked ends well when its result mail cannot be sent; the
# mail's failure is named once, as a mail failure.
case_result_mail_without_return_address() {
  local folder status=0
  folder=$(install mail combined)
  cd "$folder" || return
  sample_log access.log 200 41
  ./brindle -rfcf combined -lsu "$folder/access.log" -cm cd -aea reader@example.com \
    -ssh 127.0.0.1:9 > out.txt 2> err.txt || status=$?
  if [ "$status" -ne 0 ] || [ "$(grep -c 'mail' err.txt)" -ne 1 ] ||
     ! grep -q 'no return address' err.txt || grep -q 'An error occurred' out.txt err.txt; then
    fail result_mail_without_return_address "status $status, standard error [$(cat err.txt)]"
    return
  fi
  ok result_mail_without_return_address
}

# A command log source whose command cannot be run is named as such.
case_command_source_not_run() {
  local folder status=0
  folder=$(install command combined)
  cd "$folder" || return
  ./brindle -rfcf combined -lsu '`no-such-log-command --all`' -cm cd > out.txt 2> err.txt ||
    status=$?
  if [ "$status" -eq 0 ] || ! grep -q 'Unable to execute command no-such-log-command --all' err.txt ||
     grep -q 'contains no data' err.txt; then
    fail command_source_not_run "status $status, standard error [$(cat err.txt)]"
    return
  fi
  ok command_source_not_run
}

# The progress line of a build shows the memory its write buffers hold.
case_write_buffer_figures() {
  local folder memory
  folder=$(install buffers combined)
  cd "$folder" || return
  sample_log access.log 20000 51
  BRINDLE_TEST_STEPPING_PROGRESS_CLOCK=1 ./brindle -rfcf combined -lsu "$folder/access.log" -cm cd \
    > out.txt 2>&1
  # The figures end each line: " MEMORY/DISK" before the padding.
  memory=$(tr '\r' '\n' < out.txt | grep -E '^R\[' | sed -nE 's/.* ([0-9]+[GMkb])\/([0-9]+[GMkb]) *$/\1/p' |
    grep -v '^0b$' | head -1)
  if [ -z "$memory" ]; then
    fail write_buffer_figures "no progress line shows buffered memory: $(tr '\r' '\n' < out.txt | grep -E '^R\[' | tail -3)"
    return
  fi
  ok write_buffer_figures
}

# Damaged profile files: a NUL byte is refused by file and line and the file
# is kept as it was; a byte-order mark is skipped; a profile without fields
# says so and leaves no lock file behind.
case_damaged_profiles() {
  local folder before status=0
  folder=$(install profiles combined)
  cd "$folder" || return
  sample_log access.log 300 61
  local configs=LogAnalysisInfo/Configs
  { head -c 200 "$configs/combined"; printf '\0'; tail -c +201 "$configs/combined"; } > "$configs/broken"
  sed -i 's/^config_name .*/config_name "broken"/' "$configs/broken"
  before=$(md5sum < "$configs/broken")
  local line
  line=$(( $(head -c 200 "$configs/combined" | tr -cd '\n' | wc -c) + 1 ))
  ./brindle -rfcf broken -lsu "$folder/access.log" -cm cd > out.txt 2> err.txt || status=$?
  if [ "$status" -eq 0 ] || ! grep -q "broken holds a NUL byte on line $line" err.txt ||
     [ "$(md5sum < "$configs/broken")" != "$before" ]; then
    fail damaged_profiles "a NUL byte: status $status, [$(cat err.txt)]"
    return
  fi
  { printf '\xef\xbb\xbf'; sed 's/^config_name .*/config_name "marked"/' "$configs/combined"; } > "$configs/marked"
  if ! ./brindle -rfcf marked -lsu "$folder/access.log" -cm cd > out.txt 2> err.txt ||
     [ "$(total hits "$(./brindle -rfcf marked -gh t 2>&1)")" != 300 ]; then
    fail damaged_profiles "a byte-order mark: [$(cat err.txt)]"
    return
  fi
  printf 'config_name "empty"\n' > "$configs/empty"
  status=0
  ./brindle -rfcf empty -gh t > out.txt 2> err.txt || status=$?
  if [ "$status" -eq 0 ] || ! grep -q 'no database fields' err.txt; then
    fail damaged_profiles "-gh t without fields: status $status, [$(cat out.txt err.txt)]"
    return
  fi
  ./brindle -rfcf empty -lsu "$folder/access.log" -cm cd > out.txt 2> err.txt
  if ! grep -q 'no database fields' err.txt || [ -e LogAnalysisInfo/Databases/empty/writeLock ]; then
    fail damaged_profiles "-cm cd without fields: [$(cat err.txt)], $(ls -R LogAnalysisInfo/Databases 2>&1)"
    return
  fi
  ok damaged_profiles
}

# --version answers; the standard-input source --help names works; an
# export leaves nothing of the engine's in the publisher's folder.
case_smaller_answers() {
  local folder out
  folder=$(install small combined)
  cd "$folder" || return
  # The version is the one --help's first line names.
  if [ "$(./brindle --version 2>&1 | head -1)" != "$(./brindle --help 2>&1 | head -1 | cut -d: -f1)" ] ||
     ! grep -qE '^Brindle [0-9]+\.[0-9]+' <<<"$(./brindle --version 2>&1)"; then
    fail smaller_answers "--version says [$(./brindle --version 2>&1)]"
    return
  fi
  local usage
  usage=$(./brindle --help 2>&1 | grep -- '-lsu stdin' | sed 's/.*: *//')
  sample_log access.log 400 71
  # The usage line, run as written, with the sample log on standard input.
  usage=${usage%%<*}
  eval "set -- ${usage#brindle }"
  set -- "${@/PROFILE/combined}"
  if [ -z "$usage" ] || ! ./brindle "$@" < access.log > out.txt 2>&1 ||
     [ "$(total hits "$(./brindle -rfcf combined -gh t 2>&1)")" != 400 ]; then
    fail smaller_answers "--help names no working -lsu stdin [$usage]: $(cat out.txt)"
    return
  fi
  mkdir -p published
  touch published/notes.txt
  if ! ./brindle -rfcf combined -cm ghf -ghtd "$folder/published/site" > out.txt 2>&1 ||
     [ "$(ls published)" != "$(printf 'notes.txt\nsite')" ]; then
    fail smaller_answers "the publisher's folder holds [$(ls published | tr '\n' ' ')]: $(cat out.txt)"
    return
  fi
  ok smaller_answers
}

# A log whose last line has no line end. A complete stream (a gzip file, a
# command's output, standard input) counts that line at once; a plain file,
# which may still be written, holds it back until an update finds the file
# unchanged, and then counts it once. So does a file before the last of a set,
# and a line ends with its log, never running on into the next log.
# The counts are wc's lines plus the unfinished one, and awk's bytes.
case_unfinished_last_line() {
  local folder lines bytes got kind source run
  folder=$(install unfinished combined)
  cd "$folder" || return
  sample_log whole.log 300 41
  head -c -1 whole.log > cut.log
  gzip -c cut.log > cut.log.gz
  mkdir set
  head -n 100 whole.log | head -c -1 > set/a.log
  tail -n +101 whole.log > set/b.log
  lines=$(($(wc -l < cut.log) + 1))
  bytes=$(awk '{ s += $10 } END { print s }' cut.log)
  counts() {
    local totals
    totals=$(./brindle -rfcf combined -gh t 2>&1)
    echo "$(total hits "$totals") $(total bandwidth "$totals")"
  }
  for kind in gzip command stdin; do
    rm -rf LogAnalysisInfo/Databases
    case $kind in
      gzip) ./brindle -rfcf combined -lsu "$folder/cut.log.gz" -cm cd ;;
      command) ./brindle -rfcf combined -lsu "\`cat $folder/cut.log\`" -cm cd ;;
      stdin) ./brindle -rfcf combined -lsu stdin -cm cd < cut.log ;;
    esac > out.txt 2>&1
    got=$(counts)
    if [ "$got" != "$lines $bytes" ]; then
      fail unfinished_last_line "$kind counts [$got], not $lines hits and $bytes bytes: $(cat out.txt)"
      return
    fi
  done
  for source in "$folder/cut.log" "$folder/set/*.log"; do
    rm -rf LogAnalysisInfo/Databases
    ./brindle -rfcf combined -lsu "$source" -cm cd > out.txt 2>&1
    got=$(counts)
    if [ "${got%% *}" != $((lines - 1)) ]; then
      fail unfinished_last_line "the build of $source counts [$got], not $((lines - 1)) hits: $(cat out.txt)"
      return
    fi
    for run in 1 2; do
      ./brindle -rfcf combined -lsu "$source" -cm ud > out.txt 2>&1
      got=$(counts)
      if [ "$got" != "$lines $bytes" ]; then
        fail unfinished_last_line "update $run of $source counts [$got], not $lines hits and $bytes bytes: $(cat out.txt)"
        return
      fi
    done
  done
  # A compressed log read before another: its unfinished last line ends with it.
  mkdir two
  gzip -c set/a.log > two/first.log.gz
  rm -rf LogAnalysisInfo/Databases
  echo "log_source_url \"$folder/two/first.log.gz%0A$folder/set/b.log\"" >> LogAnalysisInfo/Configs/combined
  ./brindle -rfcf combined -cm cd > out.txt 2>&1
  got=$(counts)
  if [ "$got" != "$lines $bytes" ]; then
    fail unfinished_last_line "a gzip log before another counts [$got], not $lines hits and $bytes bytes: $(cat out.txt)"
    return
  fi
  ok unfinished_last_line
}

case_wrong_format_advice
case_help_modes
case_errors_to_standard_error
case_rotated_logs
case_two_sources_update
case_port_in_use
case_unreadable_seen_data
case_result_mail_without_return_address
case_command_source_not_run
case_write_buffer_figures
case_damaged_profiles
case_smaller_answers
case_unfinished_last_line
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
