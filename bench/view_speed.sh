#!/usr/bin/env bash
# Speed of the default view pages (not part of CTest; see docs/speed.md).
#   1. cold pages: for a 1 M-line and a 10 M-line database of each example
#      profile (combined; combined-sessions, whose views add the session views),
#      every default view page made by a fresh brindle process run as a CGI
#      program (one process per page, as a web server runs it; the OS file
#      cache stays warm), RUNS times each: the median wall and CPU (user +
#      system) time per view, the median over the views and the Overview's; a
#      page that shows "Session memory exceeded" is marked.
#   2. concurrency: the built-in web server on the largest database of the
#      first profile, wrk
#      fetching the views in turn with 1 connection, then with CLIENTS
#      connections: pages/s of each and their ratio, and beside each the
#      server's CPU per page and the cores it kept busy (a machine shared with
#      other work shows there: pages/s fall while the CPU per page stays).
# Logs come from gen_combined_log.py (seed 7, --truth) and databases are built
# with the example profiles; both are kept in CACHE and reused (delete the
# folder to rebuild; a log put there beforehand, combined-LINES-7.log, is used
# as it is). The load average is printed beside each figure: the
# machine may be shared.
#
# Usage: bench/view_speed.sh [-b BRINDLE] [-k CACHE] [-n 'LINES ...'] [-r RUNS]
#                            [-c CLIENTS] [-w WORKERS] [-d SECONDS] [-g GENERATOR] [-s]
#                            [-p 'PROFILES ...']
#   -b  the built brindle program (default build/brindle)
#   -k  where logs and databases are kept (default /tmp/brindle-view-speed)
#   -n  the database sizes in lines (default '1000000 10000000')
#   -r  cold runs per view (default 5)
#   -c  connections of the concurrent run (default 8)
#   -w  the server's worker threads, maximum_number_of_threads (default: CLIENTS)
#   -s  only the concurrency run (the cold pages are skipped)
#   -d  seconds of each wrk run (default 10)
#   -g  gen_combined_log.py (default /work/shared/tools/gen_combined_log.py)
#   -p  example profiles (default 'combined combined-sessions')
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
brindle="$root/build/brindle"
cache=/tmp/brindle-view-speed
sizes="1000000 10000000"
runs=5
clients=8
workers=""
server_only=""
seconds=10
generator=/work/shared/tools/gen_combined_log.py
profiles="combined combined-sessions"
usage() { sed -n '22,34p' "$0"; exit 2; }
while getopts "b:k:n:r:c:w:d:g:sp:" option; do
  case $option in
    b) brindle=$OPTARG ;;
    k) cache=$OPTARG ;;
    n) sizes=$OPTARG ;;
    r) runs=$OPTARG ;;
    c) clients=$OPTARG ;;
    w) workers=$OPTARG ;;
    s) server_only=1 ;;
    d) seconds=$OPTARG ;;
    g) generator=$OPTARG ;;
    p) profiles=$OPTARG ;;
    *) usage ;;
  esac
done
[ -x "$brindle" ] || { echo "no brindle program at $brindle (build it first, or give -b)" >&2; exit 1; }
[ -r "$generator" ] || { echo "no log generator at $generator (give -g)" >&2; exit 1; }
brindle=$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The folder of a profile's database of lines lines: db-<lines> for combined,
# db-<profile>-<lines> for the others.
folder_of() { # profile lines
  if [ "$1" = combined ]; then echo "$cache/db-$2"; else echo "$cache/db-$1-$2"; fi
}

# The database of lines lines, built once; the run folder trusts requests
# from 127.0.0.1 and gives the CGI runs a pictures folder.
prepare() { # profile lines
  local profile=$1 lines=$2 log="$cache/combined-$2-7.log" folder
  folder=$(folder_of "$1" "$2")
  if [ ! -s "$log" ]; then
    echo "generating $log"
    python3 "$generator" --lines "$lines" --seed 7 -o "$log.tmp" --truth "$log.truth.json"
    mv "$log.tmp" "$log"
  fi
  if [ ! -e "$folder/built" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    ln -s "$brindle" "$folder/brindle"
    (cd "$folder" && { ./brindle -ho cm >/dev/null 2>&1 || true; })
    mkdir -p "$folder/LogAnalysisInfo/Configs" "$folder/picts"
    cp "$root/examples/profiles/$profile" "$folder/LogAnalysisInfo/Configs/sample"
    local threads crew
    threads=$(nproc)
    crew=$(( threads - 1 > 3 ? threads - 1 : 3 ))
    echo "building $folder ($profile, $lines lines)"
    (cd "$folder" && ./brindle -rfcf sample -lsu "$log" -cm cd -mlr true -lpt 1 \
       -lft $(( (crew - 1) / 3 > 1 ? (crew - 1) / 3 : 1 )) \
       -dft $(( crew - 1 - ((crew - 1) / 3 > 1 ? (crew - 1) / 3 : 1) )) -dct 2 >build.txt 2>&1)
    touch "$folder/built"
  fi
  printf '0123456789abcdef0123456789abcdef' >"$folder/LogAnalysisInfo/AdminPassword"
  sed -i -e 's/^server_hostname .*/server_hostname "127.0.0.1"/' \
         -e 's/^trusted_hosts .*/trusted_hosts "127.0.0.1"/' \
         -e "s|^statistics_server_directory .*|statistics_server_directory \"$folder/picts/\"|" \
         -e 's|^statistics_server_url .*|statistics_server_url "/picts/"|' \
         "$folder/LogAnalysisInfo/DefaultConfig"
  mkdir -p "$folder/picts"
  rm -f "$folder/brindle"
  ln -s "$brindle" "$folder/brindle"
  local shown
  shown=$(cd "$folder" && ./brindle -rfcf sample -gh t 2>&1)
  grep -qx "hits: $lines" <<<"$shown" || { echo "the database of $folder lost lines:"$'\n'"$shown" >&2; exit 1; }
}

# One view page from a fresh process: "wall_ms cpu_ms bytes notice" (notice:
# the page shows "Session memory exceeded").
cold_page() { # folder view
  local out
  out=$(cd "$1" && REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        QUERY_STRING="rfcf+sample+cm+vs+asv+$2" /usr/bin/time -f '%e %U %S' -o "$1/time.txt" \
        ./brindle </dev/null 2>/dev/null | tee "$1/page.html" | wc -c) ||
    { echo "view $2 failed; its page is $1/page.html" >&2; exit 1; }
  rm -rf "$1"/LogAnalysisInfo/TempConfigs "$1"/picts/TempImages
  local notice=-
  grep -q 'Session memory exceeded' "$1/page.html" && notice=notice
  awk -v b="$out" -v n="$notice" '{ printf "%.0f %.0f %d %s\n", $1 * 1000, ($2 + $3) * 1000, b, n }' "$1/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The views the Overview links to, "number name" per line (the Overview is 0).
view_list() { # folder
  cold_page "$1" 0 >/dev/null
  { echo "0 Overview"
    grep -o 'asv+[0-9]*">&nbsp;[^<]*' "$1/page.html" | sed 's/asv+\([0-9]*\)">&nbsp;/\1 /; s/&nbsp;/ /g' |
      awk '$1 != 0' | sort -n -u -k1,1; }
}

first_profile=${profiles%% *}
for profile in $profiles; do for lines in $sizes; do prepare "$profile" "$lines"; done; done

for profile in $profiles; do for lines in $sizes; do
  folder=$(folder_of "$profile" "$lines")
  if [ -n "$server_only" ] && [ -s "$folder/medians.txt" ]; then continue; fi
  echo "== cold view pages, $profile, $lines lines ($runs runs each; load at start: $(load))"
  printf '%-4s %-34s %9s %9s %9s %s\n' view name wall_ms cpu_ms bytes notice
  : >"$folder/medians.txt"
  view_list "$folder" >"$folder/views.txt"
  while read -r view name; do
    : >"$folder/runs.txt"
    for _ in $(seq "$runs"); do cold_page "$folder" "$view" >>"$folder/runs.txt"; done
    wall=$(cut -d' ' -f1 "$folder/runs.txt" | median)
    cpu=$(cut -d' ' -f2 "$folder/runs.txt" | median)
    bytes=$(tail -1 "$folder/runs.txt" | cut -d' ' -f3)
    notice=$(tail -1 "$folder/runs.txt" | cut -d' ' -f4)
    printf '%-4s %-34s %9s %9s %9s %s\n' "$view" "$name" "$wall" "$cpu" "$bytes" "$notice"
    echo "$view $wall $cpu" >>"$folder/medians.txt"
  done <"$folder/views.txt"
  echo "median over the views: $(cut -d' ' -f2 "$folder/medians.txt" | median) ms wall," \
       "$(cut -d' ' -f3 "$folder/medians.txt" | median) ms CPU; Overview:" \
       "$(awk '$1 == 0 { print $2 " ms wall, " $3 " ms CPU" }' "$folder/medians.txt")" \
       "(targets on 10 M lines: 250 ms, Overview 50 ms; load at end: $(load))"
done; done

# Concurrency: the built-in web server on the largest database.
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps): no concurrency run"; exit 0; }
largest=$(tr ' ' '\n' <<<"$sizes" | sort -n | tail -1)
folder=$(folder_of "$first_profile" "$largest")
work=$(mktemp -d /tmp/brindle-view-load-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then
    child=$(cat "$folder/LogAnalysisInfo/pid" 2>/dev/null || true)
    kill "$server" 2>/dev/null || true
    [ -n "$child" ] && [ "$child" != "$server" ] && kill "$child" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
workers=${workers:-$clients}
sed -i -e "s/^web_server_port .*/web_server_port $port/" \
       -e "s/^maximum_number_of_threads .*/maximum_number_of_threads $workers/" \
       "$folder/LogAnalysisInfo/DefaultConfig"
(cd "$folder" && exec ./brindle >"$work/server.out" 2>&1) &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
# Each connection fetches the views in turn.
{ echo 'local paths = {'
  cut -d' ' -f1 "$folder/medians.txt" | sed 's|.*|  "/?rfcf+sample+cm+vs+asv+&",|'
  echo '}'
  echo 'local next_path = 0'
  echo 'request = function()'
  echo '  next_path = next_path % #paths + 1'
  echo '  return wrk.format("GET", paths[next_path])'
  echo 'end'
} >"$work/views.lua"
status=$(curl -s -o "$work/check.html" -w '%{http_code}' "http://127.0.0.1:$port/?rfcf+sample+cm+vs+asv+1")
grep -q 'cgionly_viewelement' "$work/check.html" || { echo "the server gave no view page ($status)" >&2; exit 1; }
# The serving process (the supervisor's child) and its CPU time in clock ticks.
serving=$(cat "$folder/LogAnalysisInfo/pid")
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$serving/stat"; }
ticks=$(getconf CLK_TCK)
rate() { # connections; prints "pages/s server-CPU-ms-per-page server-cores-busy"
  local before after
  before=$(cpu_ticks)
  wrk -t"$1" -c"$1" -d"${seconds}s" --timeout 30s -s "$work/views.lua" "http://127.0.0.1:$port/" >"$work/wrk-$1.txt"
  after=$(cpu_ticks)
  grep -E 'Non-2xx|Socket errors' "$work/wrk-$1.txt" >&2 || true
  awk -v cpu=$((after - before)) -v hz="$ticks" -v s="$seconds" '
    / requests in / { pages = $1 }
    /Requests\/sec/ { rate = $2 }
    END { printf "%s %.1f %.2f\n", rate, cpu / hz * 1000 / pages, cpu / hz / s }' "$work/wrk-$1.txt"
}
echo "== concurrency: the built-in web server ($workers workers), $largest lines, every view in turn, ${seconds} s each"
read -r one cpu busy < <(rate 1)
echo "1 client: $one pages/s; server CPU $cpu ms a page, $busy cores busy (load: $(load))"
read -r many cpu busy < <(rate "$clients")
echo "$clients clients: $many pages/s; server CPU $cpu ms a page, $busy cores busy (load: $(load))"
awk -v a="$one" -v b="$many" -v c="$clients" \
  'BEGIN { printf "ratio %d clients / 1 client: %.2f (targets: 4 at 8 clients, 6 at 64)\n", c, b / a }'
