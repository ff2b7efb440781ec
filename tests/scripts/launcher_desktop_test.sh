#!/usr/bin/env bash
# The desktop launcher on a virtual X display (Xvfb), as a user meets it:
# installed by scripts/install_launcher, started with a stand-in engine
# (tests/scripts/fake_launcher_engine.py), with an engine that fails at once,
# and with the real engine. xdotool presses the button and Ctrl+Q; a stub
# xdg-open first on PATH records the address it is asked to open; the
# launcher's trace (BRINDLE_LAUNCHER_TRACE) shows the window operations, the
# beeps among them. Screenshots of the windows go to SHOTS.
# Exit 77 (skipped) only when Xvfb is not installed.
#
# usage: launcher_desktop_test.sh SOURCE_DIR LAUNCHER ENGINE SHOTS
set -euo pipefail
source_dir=$1 launcher=$2 engine=$3 shots=$4
if ! command -v Xvfb > /dev/null; then
  echo "SKIP: Xvfb is not installed (scripts/install-deps installs it)"
  exit 77
fi
for tool in xdotool import curl python3; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$shots"
work=$(mktemp -d)
xvfb=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2> /dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*/launcher.out "$work"/*/trace; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# Polls a command every 0.1 s for up to two minutes.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1200); do
    if "$@" > /dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# A display of our own: Xvfb picks a free number and writes it to fd 9.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"

# xdg-open as the launcher finds it first on PATH: it records its arguments.
mkdir -p "$work/bin"
cat > "$work/bin/xdg-open" << STUB
#!/bin/sh
printf '%s\n' "\$@" >> "$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

# Under the sanitizers: GTK keeps its caches until the process ends, and its
# own threads (fontconfig) run code the sanitizer cannot see into; the
# launcher's code is still checked in full.
launcher_asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
launcher_tsan="${TSAN_OPTIONS:-} ignore_noninstrumented_modules=1"

dashes=$(printf '%.0s-' $(seq 61))

# install FOLDER ENGINE
install_in() {
  bash "$source_dir/scripts/install_launcher" --build "$(dirname "$launcher")" --engine "$2" \
    "$work/$1" > /dev/null
}

# Starts the launcher of FOLDER through PATH (it must find its own folder).
start_launcher() {
  folder="$work/$1"
  rm -f "$work/opened"
  PATH="$work/bin:$folder/BrindleWindowApp.app/Contents/MacOS:$PATH" \
    BRINDLE_LAUNCHER_TRACE="$folder/trace" ASAN_OPTIONS="$launcher_asan" \
    TSAN_OPTIONS="$launcher_tsan" BrindleWindowApp > "$folder/launcher.out" 2>&1 &
  launcher_pid=$!
}

traced() { grep -qxF -- "$1" "$folder/trace"; }
beeps() { grep -c '^beep' "$folder/trace" || true; }
window_named() { xdotool search --all --pid "$launcher_pid" --name "^$1\$" | head -n 1; }
has_window_named() { [ -n "$(window_named "$1")" ]; }
has_beeps() { [ "$(beeps)" -ge "$1" ]; }
launcher_gone() { ! kill -0 "$launcher_pid" 2> /dev/null; }
# Whether the launcher's window NUMBER has reached the display as it stands
# after its last traced change: a "drawn" record names how many records were
# made when the window was painted.
drawn() {
  awk -F'\t' -v w="$1" '$2 == w && $1 != "drawn" { changed = NR }
    $2 == w && $1 == "drawn" && $4 + 0 >= changed { shown = NR }
    END { exit !(shown > changed) }' "$folder/trace"
}
# picture XID NUMBER FILE: the window's picture once it shows its last change.
picture() {
  wait_for "window $2 drawn" drawn "$2"
  import -window "$1" "$shots/$3"
}

# Checks the main window once the engine has written URL and Version, presses
# the button, reports two errors, quits with Ctrl+Q. NAME: screenshot names.
check_running_launcher() {
  local name=$1 version url main errors status
  wait_for "the Version file" test -s "$folder/LogAnalysisInfo/IPC/Version"
  version=$(head -n 1 "$folder/LogAnalysisInfo/IPC/Version")
  wait_for "the window titled $version" has_window_named "$version"
  main=$(window_named "$version")
  url=$(head -n 1 "$folder/LogAnalysisInfo/IPC/URL")
  wait_for "the caption showing $url" traced "text	1	SURL	$url"
  traced "text	1	UseS	Use ${version% *}" || fail "button not titled Use ${version% *}"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$url")" != 000 ] || fail "$url does not answer"
  picture "$main" 1 "launcher-$name-main.png"

  # The button lies below the menu bar, 72 to 108 pixels down in the window's panes.
  xdotool mousemove --window "$main" 280 116 click 1
  wait_for "xdg-open to be asked" test -s "$work/opened"
  [ "$(cat "$work/opened")" = "$url" ] || fail "xdg-open got '$(cat "$work/opened")', not $url"

  local before=$(beeps)
  printf 'First report of %s\n' "$name" >> "$folder/LogAnalysisInfo/IPC/Errors"
  wait_for "a beep" has_beeps $((before + 1))
  wait_for "the error window" has_window_named "Server Errors"
  errors=$(window_named "Server Errors")
  printf '%s\n\nSecond report of %s\n' "$dashes" "$name" >> "$folder/LogAnalysisInfo/IPC/Errors"
  wait_for "a second beep" has_beeps $((before + 2))
  local both="First report of $name\\n$dashes\\n\\nSecond report of $name\\n"
  wait_for "both reports in the error window" traced "text	2	Errs	$both"
  picture "$errors" 2 "launcher-$name-errors.png"

  xdotool windowfocus --sync "$main"
  xdotool key ctrl+q
  wait_for "the launcher to quit" launcher_gone
  status=0
  wait "$launcher_pid" || status=$?
  [ "$status" = 0 ] || fail "the launcher exited with status $status"
  traced "command	0		Quit" || fail "Ctrl+Q did not choose Quit"
  [ "$(cat "$folder/LogAnalysisInfo/IPC/Killed")" = Killed ] || fail "no Killed file"
  [ ! -e "$folder/LogAnalysisInfo/IPC/Terminate" ] || fail "the engine did not take Terminate"
  if pgrep -f -- "$folder/" > /dev/null; then
    fail "processes left behind: $(pgrep -af -- "$folder/")"
  fi
}

# 1. The stand-in engine.
install_in fake "$source_dir/tests/scripts/fake_launcher_engine.py"
start_launcher fake
wait_for "the fake engine" test -s "$folder/engine-args"
watcher=$(sed -n 's/^subordinate -ws t -mpi \([0-9]*\)$/\1/p' "$folder/engine-args")
[ -n "$watcher" ] || fail "engine arguments: $(cat "$folder/engine-args")"
engine_pid=$(cat "$folder/engine-pid")
check_running_launcher fake
grep -q "terminated on Terminate" "$folder/engine-log" || fail "the engine never saw Terminate"
! kill -0 "$engine_pid" 2> /dev/null || fail "the engine still runs"
! kill -0 "$watcher" 2> /dev/null || fail "the watcher still runs"

# 2. An engine that fails at once: restarted after growing pauses, then given up.
cat > "$work/failing-engine" << 'ENGINE'
#!/bin/sh
date +%s%N >> "$(dirname "$0")/starts"
exit 3
ENGINE
chmod +x "$work/failing-engine"
install_in failing "$work/failing-engine"
start_launcher failing
wait_for "the watcher to give up" traced "text	1	SURL	The server could not be started."
[ "$(wc -l < "$folder/starts")" = 5 ] || fail "$(wc -l < "$folder/starts") starts, not 5"
first=$(head -n 1 "$folder/starts") last=$(tail -n 1 "$folder/starts")
[ $(((last - first) / 1000000)) -ge 3700 ] || fail "five starts within $(((last - first) / 1000000)) ms"
grep -q '^text	2	Errs	The server stopped 5 times in a row.*exited with status 3' "$folder/trace" ||
  fail "no give-up report in the error window"
[ "$(beeps)" = 1 ] || fail "$(beeps) beeps for the give-up report"
picture "$(window_named "Server Errors")" 2 "launcher-failing-errors.png"
xdotool windowfocus --sync "$(window_named "Server Errors")"
xdotool key ctrl+q
wait_for "the launcher to quit" launcher_gone
wait "$launcher_pid" || fail "the launcher exited with status $?"

# 2b. An engine that answered once and then keeps failing: once the watcher
# gives up, the button is off and opens nothing.
cat > "$work/once-engine" << 'ENGINE'
#!/bin/sh
folder=$(dirname "$0")
if [ ! -e "$folder/starts" ]; then
  mkdir -p "$folder/LogAnalysisInfo/IPC"
  printf 'http://127.0.0.1:9/\n' > "$folder/LogAnalysisInfo/IPC/URL"
  # Up until the launcher has shown the address.
  while ! grep -q '^enable	1	UseS' "$folder/trace" 2> /dev/null; do sleep 0.05; done
fi
date +%s%N >> "$folder/starts"
exit 3
ENGINE
chmod +x "$work/once-engine"
install_in once "$work/once-engine"
start_launcher once
wait_for "the watcher to give up" traced "text	1	SURL	The server could not be started."
given_up=$(grep -n -m 1 -xF "text	1	SURL	The server could not be started." "$folder/trace" | cut -d: -f1)
awk -v from="$given_up" 'NR > from && /^disable\t1\tUseS\t/ { found = 1 } END { exit !found }' \
  "$folder/trace" || fail "the button stays on after the watcher gave up"
main=$(for w in $(xdotool search --all --onlyvisible --pid "$launcher_pid" --name '.*'); do
  [ "$(xdotool getwindowname "$w")" = "Server Errors" ] || echo "$w"
done | head -n 1)
[ -n "$main" ] || fail "no main window"
picture "$main" 1 "launcher-gave-up-main.png"
xdotool mousemove --window "$main" 280 116 click 1
# The key comes after the click: once the launcher quit, the click was handled.
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
wait_for "the launcher to quit" launcher_gone
wait "$launcher_pid" || fail "the launcher exited with status $?"
[ ! -e "$work/opened" ] || fail "the dead address was opened: $(cat "$work/opened")"

# 3. The real engine, on a free port.
install_in real "$engine"
( cd "$work/real" && ./brindle -ho cm > /dev/null 2>&1 || true )
# The checks below read the files of this run only.
rm -rf "$work/real/LogAnalysisInfo/IPC"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/web_server_port 8987/web_server_port $port/" "$work/real/LogAnalysisInfo/DefaultConfig"
grep -q "web_server_port $port" "$work/real/LogAnalysisInfo/DefaultConfig" || fail "port not set"
start_launcher real
check_running_launcher real

# 4. No display: a clear message and status 2.
status=0
env -u DISPLAY ASAN_OPTIONS="$launcher_asan" TSAN_OPTIONS="$launcher_tsan" "$work/real/BrindleWindowApp.app/Contents/MacOS/BrindleWindowApp" \
  > "$work/nodisplay.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "without a display the launcher exited with status $status"
grep -q "cannot open the display" "$work/nodisplay.out" || fail "no display message: $(cat "$work/nodisplay.out")"
echo "PASS: launcher with a stand-in engine, a failing engine and the real engine"
