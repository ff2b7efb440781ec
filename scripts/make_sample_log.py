#!/usr/bin/env python3
"""Writes a deterministic sample access log in Apache combined format.

    python3 scripts/make_sample_log.py --lines 100000 -o sample.log --truth sample.json

The same arguments always give the same bytes. Visitors (a host and a browser)
arrive over the days of the log, view a few pages, and each page pulls in its
images, style sheets and scripts with the page as referrer; some visitors are
crawlers; a few requests fail or are answered "304 Not Modified" without a
body ("-" bytes). Lines are in time order.

--eol chooses the line end (lf, cr or crlf); --bad N puts N unreadable lines
(no date) among the others. --truth writes the counts an analyser must find:
lines, hits (readable lines), page views (hits whose page does not end in
.jpeg .jpg .gif .png .css .swf .pdf .js or .class), bytes (the sum of the
size column) and bad lines.
"""
import argparse
import datetime
import json
import random
import sys

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
NONPAGE_ENDINGS = (".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js", ".class",
                   ".ico", ".svg", ".webp", ".avif", ".bmp", ".tif", ".tiff", ".woff",
                   ".woff2", ".ttf", ".otf", ".eot", ".map")

SECTIONS = ["", "about/", "products/", "products/widgets/", "products/gadgets/", "blog/",
            "blog/2024/", "support/", "support/faq/", "news/"]
PAGE_NAMES = ["index.html", "overview.html", "pricing.html", "contact.html", "team.html",
              "release-notes.html", "install.html", "search.php", "download.php", "post.html"]
ASSETS = ["/css/site.css", "/css/print.css", "/js/app.js", "/js/vendor.js", "/images/logo.png",
          "/images/banner.jpg", "/images/icon.gif", "/images/photo.jpeg", "/docs/manual.pdf"]
BROWSERS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.{m} Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:{v}.0) Gecko/20100101 Firefox/{v}.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_{m} like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.{m} Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/{v}.0.0.0 Mobile Safari/537.36",
]
CRAWLERS = [
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
]
ENTRY_REFERRERS = ["-", "-", "-", "https://www.google.com/search?q={q}",
                   "https://www.bing.com/search?q={q}", "https://news.example.org/links",
                   "https://social.example.net/post/{n}"]
SEARCH_WORDS = ["widgets", "gadget+price", "install+guide", "release+notes", "contact",
                "best+widgets+2024", "faq"]
USERS = ["-"] * 19 + ["alice", "bob", "carol"]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lines", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", default="2024-09-01", help="first day, yyyy-mm-dd")
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--eol", choices=["lf", "cr", "crlf"], default="lf")
    parser.add_argument("--bad", type=int, default=0, help="unreadable lines to put in")
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("--truth", help="file for the counts an analyser must find")
    return parser.parse_args(argv)


class Site:
    def __init__(self, rng):
        self.rng = rng
        self.pages = ["/" + s + p for s in SECTIONS for p in PAGE_NAMES]
        self.sizes = {path: rng.randint(800, 60000) for path in self.pages + ASSETS}

    def host(self):
        r = self.rng
        if r.random() < 0.03:
            return "2001:db8:%x::%x" % (r.randint(1, 0xffff), r.randint(1, 0xffff))
        return "%d.%d.%d.%d" % (r.randint(1, 223), r.randint(0, 255), r.randint(0, 255),
                                r.randint(1, 254))

    def browser(self):
        r = self.rng
        return r.choice(BROWSERS).format(v=r.randint(118, 129), m=r.randint(0, 6))

    def entry_referrer(self):
        r = self.rng
        return r.choice(ENTRY_REFERRERS).format(q=r.choice(SEARCH_WORDS), n=r.randint(1, 9999))


def visit_requests(site, rng, crawler):
    """(method, path, status, bytes, referrer) of one visit, in order."""
    requests = []
    referrer = site.entry_referrer() if not crawler else "-"
    if crawler and rng.random() < 0.5:
        requests.append(("GET", "/robots.txt", 200, 68, "-"))
    for _ in range(rng.randint(1, 12 if crawler else 6)):
        page = rng.choice(site.pages)
        if page.endswith(".php") and rng.random() < 0.5:
            page += "?id=%d" % rng.randint(1, 500)
        roll = rng.random()
        if roll < 0.04:
            status, size = 404, 209
        elif roll < 0.05:
            status, size = 500, 531
        elif roll < 0.08:
            status, size = 301, 0
        else:
            status, size = 200, site.sizes[page.split("?")[0]]
        method = "POST" if page.endswith(".php") and rng.random() < 0.2 else "GET"
        requests.append((method, page, status, size, referrer))
        if not crawler and status == 200:
            page_url = "https://www.example.com" + page
            for asset in rng.sample(ASSETS, rng.randint(0, 5)):
                if rng.random() < 0.3:
                    requests.append(("GET", asset, 304, None, page_url))
                else:
                    requests.append(("GET", asset, 200, site.sizes[asset], page_url))
        referrer = "https://www.example.com" + page
    return requests


def log_time(moment):
    return "%02d/%s/%04d:%02d:%02d:%02d +0000" % (moment.day, MONTHS[moment.month - 1],
                                                  moment.year, moment.hour, moment.minute,
                                                  moment.second)


def generate(args, out):
    rng = random.Random(args.seed)
    site = Site(rng)
    start = datetime.datetime.strptime(args.start, "%Y-%m-%d")
    span = max(1, args.days) * 86400
    eol = {"lf": "\n", "cr": "\r", "crlf": "\r\n"}[args.eol]
    good_lines = args.lines - args.bad
    # Bad lines go at fixed places spread over the log.
    bad_at = set(rng.sample(range(1, args.lines + 1), args.bad)) if args.bad else set()
    truth = {"lines": args.lines, "hits": 0, "page_views": 0, "bytes": 0,
             "bad_lines": args.bad}
    step = span / max(1, good_lines)
    clock = 0.0
    number = 0
    pending = []
    while number < args.lines:
        if number + 1 in bad_at:
            number += 1
            out.write("this line is not a log entry %d%s" % (number, eol))
            continue
        if not pending:
            crawler = rng.random() < 0.12
            host = site.host()
            agent = rng.choice(CRAWLERS) if crawler else site.browser()
            user = "-" if crawler else rng.choice(USERS)
            pending = [(host, user, agent, r) for r in visit_requests(site, rng, crawler)]
            pending.reverse()
        host, user, agent, (method, path, status, size, referrer) = pending.pop()
        clock += rng.uniform(0, 2 * step)
        moment = start + datetime.timedelta(seconds=min(int(clock), span - 1))
        size_text = "-" if size is None else str(size)
        out.write('%s - %s [%s] "%s %s HTTP/1.1" %d %s "%s" "%s"%s' % (
            host, user, log_time(moment), method, path, status, size_text, referrer, agent, eol))
        number += 1
        truth["hits"] += 1
        truth["bytes"] += size or 0
        if not path.split("?")[0].endswith(NONPAGE_ENDINGS):
            truth["page_views"] += 1
    return truth


def write_log(args, generate):
    """Writes the log of generate(args, out) to args.output ("-": standard
    output) and the truth it returns to args.truth, when given."""
    if args.output == "-":
        truth = generate(args, sys.stdout)
    else:
        with open(args.output, "w", newline="", encoding="ascii") as out:
            truth = generate(args, out)
    if args.truth:
        with open(args.truth, "w", encoding="ascii") as out:
            json.dump(truth, out, indent=1, sort_keys=True)
            out.write("\n")


def main(argv):
    args = parse_args(argv)
    if args.bad > args.lines:
        sys.exit("--bad cannot exceed --lines")
    write_log(args, generate)


if __name__ == "__main__":
    main(sys.argv[1:])
