#!/usr/bin/env python3
"""Writes a deterministic Apache combined log of visitors whose sessions are known.

    python3 scripts/make_session_log.py --visitors 300 -o sessions.log --truth sessions.json

Each visitor (one host address, one browser) comes back several times; the
pause between two visits is always longer than the session time-out, the
pause between two pages of one visit never is (and is sometimes exactly the
time-out). A few visits last longer than the longest session kept, and are
left out of the sessions. Pages pull in images and style sheets, which count
as hits but not as page views, so they belong to no session. The same
arguments always give the same bytes; lines are in time order.

--truth writes what a session analysis with --timeout and --max-duration (the
engine's session_timeout and max_session_duration) must find: the sessions,
the visitors with at least one session (and those with one, and with more),
the page views in sessions, the sum of the sessions' durations, and the entry
and exit pages with their numbers of sessions.
"""
import argparse
import datetime
import random
import sys

from make_sample_log import ASSETS, Site, log_time, write_log

PAGES = ["/", "/index.html", "/about/team.html", "/products/", "/products/widgets/pricing.html",
         "/products/gadgets/install.html", "/blog/post.html", "/support/faq/", "/news/contact.html",
         "/download.php"]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--visitors", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", default="2024-09-01", help="first day, yyyy-mm-dd")
    parser.add_argument("--timeout", type=int, default=1800, help="session time-out, seconds")
    parser.add_argument("--max-duration", type=int, default=7200, help="longest session kept, seconds")
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("--truth", help="file for the sessions an analyser must find")
    return parser.parse_args(argv)


def visit_pauses(rng, args):
    """The pauses between the pages of one visit (none for a one-page visit)."""
    if rng.random() < 0.05:
        # Too long to be kept: pages just inside the time-out until past the limit.
        pauses, span = [], 0
        while span <= args.max_duration:
            pauses.append(args.timeout)
            span += args.timeout
        return pauses
    pauses = []
    for _ in range(rng.choice([0, 0, 1, 2, 3, 4, 6])):
        roll = rng.random()
        pauses.append(args.timeout if roll < 0.1 else rng.randint(1, 120 if roll < 0.8 else args.timeout))
    return pauses


def generate(args, out):
    rng = random.Random(args.seed)
    site = Site(rng)
    start = datetime.datetime.strptime(args.start, "%Y-%m-%d")
    lines = []  # (seconds, order, text)
    truth = {"sessions": 0, "visitors": 0, "one_time_visitors": 0, "repeat_visitors": 0,
             "page_views_in_sessions": 0, "total_duration": 0, "entry_pages": {}, "exit_pages": {},
             "lines": 0}
    for v in range(args.visitors):
        host = "10.%d.%d.%d" % (v // 62500, v // 250 % 250, v % 250 + 1)
        agent = site.browser()
        clock = rng.randint(0, 86400)
        kept = 0
        for _ in range(rng.choice([1, 1, 1, 2, 2, 3, 5, 7])):
            pauses = visit_pauses(rng, args)
            times = [clock]
            for pause in pauses:
                times.append(times[-1] + pause)
            pages = [rng.choice(PAGES) for _ in times]
            referrer = "-"
            for t, page in zip(times, pages):
                lines.append((t, len(lines), host, agent, page, site.sizes.get(page, 5120), referrer))
                for asset in rng.sample(ASSETS, rng.randint(0, 2)):
                    lines.append((t, len(lines), host, agent, asset, site.sizes[asset],
                                  "https://www.example.com" + page))
                referrer = "https://www.example.com" + page
            if times[-1] - times[0] <= args.max_duration:
                kept += 1
                truth["sessions"] += 1
                truth["page_views_in_sessions"] += len(times)
                truth["total_duration"] += times[-1] - times[0]
                for key, page in (("entry_pages", pages[0]), ("exit_pages", pages[-1])):
                    truth[key][page] = truth[key].get(page, 0) + 1
            clock = times[-1] + args.timeout + rng.randint(1, 40000)
        if kept:
            truth["visitors"] += 1
            truth["one_time_visitors" if kept == 1 else "repeat_visitors"] += 1
    lines.sort()
    for t, _, host, agent, path, size, referrer in lines:
        moment = start + datetime.timedelta(seconds=t)
        out.write('%s - - [%s] "GET %s HTTP/1.1" 200 %d "%s" "%s"\n' % (
            host, log_time(moment), path, size, referrer, agent))
    truth["lines"] = len(lines)
    return truth


def main(argv):
    write_log(parse_args(argv), generate)


if __name__ == "__main__":
    main(sys.argv[1:])
