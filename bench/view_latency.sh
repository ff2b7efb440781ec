#!/usr/bin/env bash
# How long a normal reader waits for a report view while the built-in web
# server is busy (not part of CTest: a benchmark, no timed assertion).
# Workload: the example profile (examples/profiles/combined) built from a
# generated combined log of LINES lines (gen_combined_log.py, seed 7); the
# server (build/brindle, no arguments) on a free loopback port, its preferences
# as installed but use_progress_bar false (every page whole);
#   1. alone:   one client fetches the Overview (?view+sample) R times in turn;
#   2. loaded:  wrk, 4 threads, C connections (default 200), D seconds, on the
#               Overview, while the same one client fetches it R times in turn.
# Prints each phase's median and largest wait of the one client (curl's
# time_total), wrk's pages/s and latency distribution, the server's worker
# count and the load average before and after (the machine may be shared).
# With -p, perf samples the serving process during the loaded phase and the
# functions that take the most of its time are printed.
# Usage: bash bench/view_latency.sh [-b BRINDLE] [-n LINES] [-c C] [-d D] [-r R] [-p]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
brindle="$root/build/brindle"
lines=200000
connections=200
seconds=20
runs=20
profile=""
while getopts "b:n:c:d:r:p" option; do
  case "$option" in
    b) brindle="$OPTARG" ;;
    n) lines="$OPTARG" ;;
    c) connections="$OPTARG" ;;
    d) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    p) profile=1 ;;
    *) exit 2 ;;
  esac
done
brindle="$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps)"; exit 1; }
generator="$root/../shared/tools/gen_combined_log.py"
[ -f "$generator" ] || generator="/work/shared/tools/gen_combined_log.py"

work="$(mktemp -d /tmp/brindle-view-latency-XXXXXX)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    child="$(cat "$work/LogAnalysisInfo/pid" 2>/dev/null || true)"
    kill "$server" 2>/dev/null || true
    [ -n "$child" ] && [ "$child" != "$server" ] && kill "$child" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

ln -s "$brindle" "$work/brindle"
(cd "$work" && ./brindle -ho cm >/dev/null 2>&1 || true)  # makes LogAnalysisInfo
info="$work/LogAnalysisInfo"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
sed -i "s/^\( *\)web_server_port .*/\1web_server_port \"$port\"/; s/^\( *\)use_progress_bar .*/\1use_progress_bar \"false\"/" \
  "$info/DefaultConfig"
printf '0123456789abcdef0123456789abcdef' >"$info/AdminPassword"
mkdir -p "$info/Configs"
cp "$root/examples/profiles/combined" "$info/Configs/sample"
python3 "$generator" --lines "$lines" --seed 7 -o "$work/access.log" >/dev/null
(cd "$work" && ./brindle -rfcf sample -lsu "$work/access.log" -cm cd >/dev/null)

(cd "$work" && exec ./brindle >"$work/server.out" 2>&1) &
server=$!
url="http://127.0.0.1:$port/?view+sample"
for _ in $(seq 300); do curl -sf -o /dev/null "$url" && break; sleep 0.1; done
# START_SERVER's fourth field: the requests the server answers at once.
workers="$(awk -F'\t' '$3 == "START_SERVER" { print $7 " workers" }' "$info/TaskLog" | tail -1)"

# The one reader's waits, one request after the other, in seconds.
reader() {
  for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done | sort -n
}
summary() {
  awk '{ t[NR] = $1 } END { printf "median %.3f s, largest %.3f s over %d pages\n", t[int((NR + 1) / 2)], t[NR], NR }'
}

echo "== $lines lines; server $url ${workers:+($workers)}; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== alone: one reader, $runs pages in turn"
reader | summary
echo "== loaded: wrk -t4 -c$connections -d${seconds}s on the same view, and the one reader"
wrk -t4 -c"$connections" -d"${seconds}s" --timeout 30s --latency "$url" >"$work/wrk.txt" &
load=$!
sleep 2  # wrk has opened its connections
if [ -n "$profile" ]; then
  perf record -q -F 499 -g -p "$(cat "$info/pid")" -o "$work/perf.data" -- sleep $((seconds - 4)) \
    >"$work/perf.out" 2>&1 &
  recorder=$!
fi
reader | summary
wait "$load"
if [ -n "$profile" ]; then
  wait "$recorder" || cat "$work/perf.out"
  echo "== where the serving process spent the loaded phase (perf, self time)"
  perf report -q -i "$work/perf.data" --stdio --no-children -g none --sort dso,symbol 2>&1 |
    head -25 | cut -c1-110 || true
fi
grep -E 'Requests/sec|Latency|50%|90%|99%|Socket errors|Non-2xx' "$work/wrk.txt"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
