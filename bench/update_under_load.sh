#!/usr/bin/env bash
# An update of a database while report pages are read (not part of CTest; see
# docs/speed.md). Workload: a database built from a generated log of LINES
# lines (seed 7), updated with a second generated log of UPDATE lines (seed
# 8) by a command-line run ("-cm ud"), timed twice from the same built
# database: once with the machine otherwise idle, once while wrk reads the
# Overview and the other default views through the built-in web server with
# CLIENTS connections. Prints each update's wall and CPU time, their ratio,
# the pages read meanwhile and the load average (the machine may be shared).
#
# Usage: bench/update_under_load.sh [-b BRINDLE] [-n LINES] [-u UPDATE] [-c CLIENTS] [-k CACHE]
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the built database's log (default 500000)
#   -u  lines of the update's log (default 500000)
#   -c  reading connections (default 8)
#   -k  where the generated logs are kept (default /tmp/brindle-update-load)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/brindle_run_folder.sh"
brindle="$root/build/brindle"
lines=500000
update=500000
clients=8
cache=/tmp/brindle-update-load
while getopts "b:n:u:c:k:" option; do
  case $option in
    b) brindle=$OPTARG ;;
    n) lines=$OPTARG ;;
    u) update=$OPTARG ;;
    c) clients=$OPTARG ;;
    k) cache=$OPTARG ;;
    *) sed -n '11,16p' "$0"; exit 2 ;;
  esac
done
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps)"; exit 1; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

make_run_folder "$brindle" "$root"
server=""
stop_server() {
  if [ -n "$server" ]; then
    child=$(cat "$run/LogAnalysisInfo/pid" 2>/dev/null || true)
    kill "$server" 2>/dev/null || true
    [ -n "$child" ] && [ "$child" != "$server" ] && kill "$child" 2>/dev/null || true
    server=""
  fi
}
trap 'stop_server; rm -rf "$run"' EXIT
base_log=$(generated_log "$cache" combined "$lines" 7)
update_log=$(generated_log "$cache" update "$update" 8)
(cd "$run" && ./brindle -rfcf sample -lsu "$base_log" -cm cd >/dev/null)
cp -a "$run/LogAnalysisInfo/Databases" "$run/built"

# The database as it was built (while no server runs).
restore_built() {
  rm -rf "$run/LogAnalysisInfo/Databases"
  cp -a "$run/built" "$run/LogAnalysisInfo/Databases"
}
# One timed update: "wall_s cpu_s".
timed_update() {
  (cd "$run" && /usr/bin/time -f '%e %U %S' -o "$run/time.txt" \
     ./brindle -rfcf sample -lsu "$update_log" -cm ud >/dev/null)
  local shown
  shown=$(cd "$run" && ./brindle -rfcf sample -gh t 2>&1)
  grep -qx "hits: $((lines + update))" <<<"$shown" || { echo "the update lost lines:"$'\n'"$shown" >&2; exit 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$run/time.txt"
}

echo "== update of $update lines into a database of $lines lines, nothing else reading (load: $(load))"
restore_built
read -r idle_wall idle_cpu < <(timed_update)
restore_built
echo "idle: ${idle_wall} s wall, ${idle_cpu} s CPU"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Requests from 127.0.0.1 are the administrator's; pictures go to a folder of the run.
mkdir -p "$run/picts"
printf '0123456789abcdef0123456789abcdef' >"$run/LogAnalysisInfo/AdminPassword"
sed -i -e "s/^web_server_port .*/web_server_port $port/" \
       -e "s/^maximum_number_of_threads .*/maximum_number_of_threads $clients/" \
       -e 's/^server_hostname .*/server_hostname "127.0.0.1"/' \
       -e 's/^trusted_hosts .*/trusted_hosts "127.0.0.1"/' \
       -e "s|^statistics_server_directory .*|statistics_server_directory \"$run/picts/\"|" \
       -e 's|^statistics_server_url .*|statistics_server_url "/picts/"|' \
       "$run/LogAnalysisInfo/DefaultConfig"
(cd "$run" && exec ./brindle >"$run/server.out" 2>&1) &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
{ echo 'local paths = {'
  for view in 0 1 2 3 4 5 6 7; do echo "  \"/?rfcf+sample+cm+vs+asv+$view\","; done
  echo '}'
  echo 'local next_path = 0'
  echo 'request = function()'
  echo '  next_path = next_path % #paths + 1'
  echo '  return wrk.format("GET", paths[next_path])'
  echo 'end'
} >"$run/views.lua"
curl -s "http://127.0.0.1:$port/?rfcf+sample+cm+vs+asv+0" | grep -q cgionly_viewelement ||
  { echo "the server gave no view page" >&2; exit 1; }
wrk -t"$clients" -c"$clients" -d3600s --timeout 60s -s "$run/views.lua" \
  "http://127.0.0.1:$port/" >"$run/wrk.txt" 2>&1 &
reader=$!
sleep 2  # the readers are under way before the update starts
echo "== the same update while $clients connections read report pages (load: $(load))"
read -r busy_wall busy_cpu < <(timed_update)
kill -INT "$reader" 2>/dev/null || true
wait "$reader" 2>/dev/null || true
pages=$(awk '/ requests in / { print $1 }' "$run/wrk.txt")
echo "under load: ${busy_wall} s wall, ${busy_cpu} s CPU; ${pages:-?} pages read meanwhile"
awk -v a="$busy_wall" -v b="$idle_wall" -v l="$(load)" \
  'BEGIN { printf "== result: the update took %.1f times its idle time under load (load: %s)\n", a / b, l }'
