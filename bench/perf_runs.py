"""The runs that traced_imports (bench/brindle_run_folder.sh) prints, for the
bench scripts' summaries: a list per run of its events, each as (thread id,
time in seconds, event name, the rest of the line)."""
import sys


def read_runs(stream=sys.stdin):
    runs, events = [], None
    for line in stream:
        if line.startswith("run "):
            events = []
            runs.append(events)
            continue
        fields = line.split(None, 3)
        if events is None or len(fields) < 4:
            continue
        tid, time, event, text = fields
        events.append((int(tid), float(time.rstrip(":")), event.rstrip(":"), text))
    return runs
