#!/usr/bin/env bash
# Load benchmark of the built-in web server (not part of CTest). Workload:
# GET of a 43-byte GIF from WebServerRoot over keep-alive connections.
#   1. throughput: wrk, 4 threads, 100 connections, 10 s (target >= 10,000 req/s)
#   2. endurance:  wrk, 4 threads, 200 connections, 30 s, no socket errors and
#      no non-2xx answers allowed; afterwards the server must still answer.
# Starts build/brindle (its main job, no arguments) in a scratch folder on a
# free port and stops it at the end. Usage: bash bench/web_load.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
build="$(cd "$build" && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/install-deps)"; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed (scripts/install-deps)"; exit 1; }

work="$(mktemp -d /tmp/brindle-load-XXXXXX)"
supervisor=""
cleanup() {
  if [ -n "$supervisor" ]; then
    child="$(cat "$work/LogAnalysisInfo/pid" 2>/dev/null || true)"
    kill "$supervisor" 2>/dev/null || true
    [ -n "$child" ] && [ "$child" != "$supervisor" ] && kill "$child" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

ln -s "$build/brindle" "$work/brindle"
(cd "$work" && ./brindle -ho cm >/dev/null 2>&1 || true)  # makes LogAnalysisInfo
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
sed -i "s/^web_server_port .*/web_server_port $port/" "$work/LogAnalysisInfo/DefaultConfig"
mkdir -p "$work/LogAnalysisInfo/WebServerRoot"
printf 'GIF89a\001\000\001\000\200\000\000\377\377\377\000\000\000!\371\004\001\000\000\000\000,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' \
  > "$work/LogAnalysisInfo/WebServerRoot/pixel.gif"
(cd "$work" && exec ./brindle >"$work/server.out" 2>&1) &
supervisor=$!
url="http://127.0.0.1:$port/pixel.gif"
for _ in $(seq 100); do curl -sf -o /dev/null "$url" && break; sleep 0.1; done

echo "== throughput: 100 connections, 10 s, $url"
wrk -t4 -c100 -d10s --latency "$url" | tee "$work/run1.txt"
echo "== endurance: 200 connections, 30 s"
wrk -t4 -c200 -d30s "$url" | tee "$work/run2.txt"

rate="$(awk '/Requests\/sec/ {print int($2)}' "$work/run1.txt")"
errors="$(grep -E 'Socket errors|Non-2xx' "$work/run2.txt" || true)"
status="$(curl -s -o /dev/null -w '%{http_code}' "$url")"
echo "== result: ${rate} req/s with 100 connections (target 10000);" \
     "endurance errors: ${errors:-none}; afterwards the server answers $status"
[ "$rate" -ge 10000 ] && [ -z "$errors" ] && [ "$status" = 200 ]
