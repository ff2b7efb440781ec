#!/usr/bin/env bash
# Time of the static export (-cm ghf) of a profile whose database holds a
# generated log of 1 M lines (not part of CTest). Builds the database once in
# a scratch folder (the example profile "combined"), then exports it RUNS
# times and prints each run's wall time and peak RSS, the best of them, and
# the pages and pictures written. The Overview of the export must show the
# log's hits and page views: an export that lost data measures nothing.
# Usage: bash bench/export_time.sh [-b BRINDLE] [-n LINES] [-r RUNS] [-k DIR]
#   -b  the program (default build/brindle; the script builds nothing)
#   -n  lines of the generated log (default 1000000)
#   -r  exports to time (default 3)
#   -k  where the generated log is kept between runs (default /tmp/export-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
brindle="$root/build/brindle"
lines=1000000
runs=3
keep=/tmp/export-bench
while getopts "b:n:r:k:" option; do
  case "$option" in
    b) brindle="$OPTARG" ;;
    n) lines="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    k) keep="$OPTARG" ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
brindle="$(cd "$(dirname "$brindle")" && pwd)/$(basename "$brindle")"
[ -x "$brindle" ] || { echo "no program at $brindle (build it first)"; exit 1; }

mkdir -p "$keep"
log="$keep/sample-$lines.log"
truth="$keep/sample-$lines.json"
if [ ! -s "$log" ] || [ ! -s "$truth" ]; then
  python3 "$root/scripts/make_sample_log.py" --lines "$lines" --days 30 --seed 7 \
    -o "$log" --truth "$truth"
fi

work="$(mktemp -d /tmp/brindle-export-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp "$brindle" "$work/brindle"
mkdir -p "$work/LogAnalysisInfo/Configs"
cp "$root/examples/profiles/combined" "$work/LogAnalysisInfo/Configs/combined"
cd "$work"
./brindle -rfcf combined -lsu "$log" -cm cd >/dev/null
echo "brindle: $brindle"
echo "database: $lines lines ($log)"

best=""
for run in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/time.txt" ./brindle -rfcf combined -cm ghf >"$work/export.out" 2>&1 ||
    { cat "$work/export.out"; exit 1; }
  read -r seconds rss <"$work/time.txt"
  echo "export $run: ${seconds} s, peak RSS ${rss} kB"
  if [ -z "$best" ] || awk "BEGIN {exit !($seconds < $best)}"; then best="$seconds"; fi
done

folder="$work/LogAnalysisInfo/Offline/combined"
pages="$(find "$folder" -maxdepth 1 -name '*.html' ! -name index.html | wc -l)"
pictures="$(find "$folder/picts" -name '*.gif' | wc -l)"
echo "best: ${best} s for $pages report pages (and index.html) and $pictures pictures"

first="$(grep -o '[0-9a-f]\{20\}\.html' "$folder/index.html" | head -1)"
python3 - "$folder/$first" "$truth" <<'EOF'
import html, json, re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
text = html.unescape(re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", text)))
truth = json.load(open(sys.argv[2]))
for key, label in (("hits", "Total hits"), ("page_views", "Total page views")):
    shown = re.search(label + r":? ([0-9,]+)", text)
    if not shown or int(shown.group(1).replace(",", "")) != truth[key]:
        sys.exit("the Overview shows %s for %s; the log has %d" % (
            shown.group(1) if shown else "nothing", label, truth[key]))
print("the Overview's totals match the log (%d hits, %d page views)" % (
    truth["hits"], truth["page_views"]))
EOF
