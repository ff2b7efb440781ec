"""The reports as a reader clicks them: a crawler starts at the first page of
each example profile (built from real logs and a generated one) and follows,
breadth first, every link, image-map area, picture, link of a menu and form
(submitted with its default values, GET or POST) that a page offers, once as a
reader who is not logged in and once as the administrator, who also walks the
administration and wizard pages. The page scripts run in chromium where they
make a link or submit a form. A page fails when it answers 400 or more (other
than the login or refusal an administrative page gives a reader), when its
title says Error, or when its body holds an internal error or a refused
option; a picture fails unless it is a real image. Every unfiltered table's
Total row must equal the Overview's totals for its columns (hits too, shown
through the Options menu, where the profile counts them), and pages
limited to a day, a month or a row's item (its zoom link) must equal a count
of the log made here. The static export of one profile is walked as files
the same way: every link and picture of every page names a file of the
folder, and every page of the folder is reached.

The walk runs in parts, each a ctest entry of its own (--parts lists them):
each profile walked by each role (with the help pages it links to, and for a
reader the administration pages, which are refused to a reader), the
administration pages walked by the administrator, and the export. A part
follows only the links into its own pages, each kind (a profile's reports,
its filter pages, the help) up to the limit one walk of everything has, so
that together the parts walk the pages that walk would (the help and filter
pages of each profile up to the limit, where one walk shared it), and a
failure names its profile and role.
  crawler_test.py BINARY SCREENSHOTS PART
  crawler_test.py --parts"""

import collections
import concurrent.futures
import gzip
import html.parser
import http.cookiejar
import os
import re
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

from brindle_browser import (BrindleInstall, SOURCE_DIR, browser, log_in, screenshot, wait_for_new_page,
                             set_admin_password, shared_log)

PASSWORD = "crawler-secret"
# A machine of few cores (CI may have two) walks fewer pages of each profile:
# the whole walk stays within a few minutes there too.
PAGES_PER_PROFILE = 150 if (os.cpu_count() or 1) >= 4 else 80
HELP_PAGES = 60
SCRIPTED_PAGES = 10
FILTERED_SAMPLE = 20
WORKERS = 6
LOG_LINES = 1500

# A calendar view, which only the setup wizard's day-by-day choice adds,
# before the Overview, and a view of the folders whose row labels a static
# export follows three clicks from its first page.
CALENDAR_VIEWS = """
view_info
  standard
  Calendar
    inherit
    collapsed
    Calendar calendar inherit true true "" "(defaults)" 0 0 1 collapsed
    subview_end
  Overview
    inherit
    collapsed
    Overview overview inherit true true "" "(defaults)" 0 0 0 collapsed
    subview_end
  "Top pages"
    inherit
    collapsed
    "Top pages" page inherit true true "" "(defaults)" 10 10 0 collapsed
    subview_end
  Folders
    inherit
    collapsed
    Folders field:page inherit true true "" "(defaults)" 10 10 3 collapsed
    subview_end
  view_end
"""

# The profile whose static export the crawler walks as files: its calendar's
# days and its folders' row labels lead to pages of their own in the export.
EXPORTED_PROFILE = "calendar"

# (profile name, example profile, log: a testdata log or None for the
# generated one).
PROFILES = [
    ("combined", "combined", None),
    ("calendar", "combined", None),
    ("combined-sessions", "combined-sessions", None),
    ("common", "common", "apache-common-nasa-aug95-dbai-labs.log.gz"),
    ("iis", "iis-w3c", "iis-w3c-webknowit.log.gz"),
    ("squid", "squid", "squid-native-skybodrik.log"),
]

# Faults other branches mend while this one is under way: (pattern of the
# address, form or clicked element, text the failing page shows, the fault).
# A failure that matches both is reported but does not fail the test; the
# list is emptied as their work lands.
FAULTS_MENDED_ELSEWHERE = []

PROFILE_NAMES = [name for name, _, _ in PROFILES]
# The part of the walk of the help and administration pages.
SITE = "site"

# What the administrator's walk leaves alone: it would build, update, delete,
# log out or stop something, which would spoil the rest of the walk.
STATE_CHANGING = re.compile(
    r"logout|delete|remove|kill|quit|shutdown|\bcm[+=](?:cd|ud|rd|bd|rld)\b|build|update|"
    r"cancel|stop_server|exit|sendviewbyemail|sendbug", re.I)

# A bookmark writes a file, and one address may make only a few an hour: the
# walk makes this many, as a reader would, not one a page.
BOOKMARK = re.compile(r"\bgb[+=]t\b")
BOOKMARKS_PER_WALK = 3

# Texts that only an error page holds.
ERROR_TEXTS = [
    ("internal error trace", re.compile(r"Error occurred at:|called from:|\.cpp:\d+")),
    ("refused option", re.compile(r"expected as parameter number|Attempt to change a protected option"
                                  r"|cannot be the name of a profile|Unknown option|unknown command")),
    ("a filter choice without its view's name", re.compile(r"checked items in the view$", re.M)),
]

IMAGE_MAGIC = (b"GIF87a", b"GIF89a", b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff")


class PageParts(html.parser.HTMLParser):
    """The links, pictures, menu links, forms and script handlers of a page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.pictures, self.forms, self.scripted = [], [], [], 0
        self.title, self._in_title, self._form, self._select, self._option = "", False, None, None, None
        self._textarea = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        handlers = [v for k, v in a.items() if k.startswith("on") and v]
        if (a.get("href") or "").lower().startswith("javascript:") or any(
                not v.startswith("location=this.options") for v in handlers):
            self.scripted += 1
        if tag in ("a", "area") and a.get("href"):
            self.links.append(a["href"])
        elif tag == "img" and a.get("src"):
            self.pictures.append(a["src"])
        elif tag == "title":
            self._in_title = True
        elif tag == "form":
            self._form = {"action": a.get("action") or "", "method": (a.get("method") or "get").lower(),
                          "name": a.get("name") or "", "fields": [], "submits": [],
                          "scripted": bool(a.get("onsubmit"))}
            self.forms.append(self._form)
        elif tag == "input" and self._form is not None:
            kind = (a.get("type") or "text").lower()
            name, value = a.get("name"), a.get("value") or ""
            if kind in ("submit", "image"):
                self._form["submits"].append((name, value))
                if kind == "image" and a.get("src"):
                    self.pictures.append(a["src"])
            elif kind in ("checkbox", "radio"):
                if name and "checked" in a:
                    self._form["fields"].append((name, a.get("value") or "on"))
            elif kind not in ("button", "reset", "file") and name:
                self._form["fields"].append((name, value))
        elif tag == "select":
            self._select = {"name": a.get("name"), "options": [], "selected": None,
                            "navigates": "location" in (a.get("onchange") or "")}
        elif tag == "option" and self._select is not None:
            # An option without a value sends its text.
            self._select["options"].append(a.get("value"))
            self._option = len(self._select["options"]) - 1 if a.get("value") is None else None
            if "selected" in a:
                self._select["selected"] = len(self._select["options"]) - 1
        elif tag == "textarea" and self._form is not None:
            self._textarea = [a.get("name"), ""]

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag == "form":
            self._form = None
        elif tag == "select" and self._select is not None:
            select, self._select, self._option = self._select, None, None
            select["options"] = [(o or "").strip() for o in select["options"]]
            if select["selected"] is not None:
                select["selected"] = select["options"][select["selected"]]
            if select["navigates"]:
                self.links.extend(o for o in select["options"] if o)
            elif self._form is not None and select["name"] and select["options"]:
                chosen = select["selected"] if select["selected"] is not None else select["options"][0]
                self._form["fields"].append((select["name"], chosen or ""))
        elif tag == "textarea" and self._textarea is not None:
            if self._textarea[0]:
                self._form["fields"].append(tuple(self._textarea))
            self._textarea = None

    def handle_data(self, data):
        if self._option is not None and self._select is not None:
            options = self._select["options"]
            options[self._option] = (options[self._option] or "") + data
        if self._in_title:
            self.title += data
        if self._textarea is not None:
            self._textarea[1] += data


class TableRows(html.parser.HTMLParser):
    """The text of each cell of each table row (rows of nested tables each on
    their own)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self._open = [], []

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self._open.append([])
        elif tag in ("td", "th") and self._open:
            self._open[-1].append("")

    def handle_endtag(self, tag):
        if tag == "tr" and self._open:
            self.rows.append([cell.replace("\xa0", " ").strip() for cell in self._open.pop()])

    def handle_data(self, data):
        if self._open and self._open[-1]:
            self._open[-1][-1] += data


def table_rows(body):
    parser = TableRows()
    parser.feed(body)
    return parser.rows


# The columns whose Total row must equal the Overview's totals, by their
# heading, with the Overview's label of the same count.
SUMMED_COLUMNS = {"Hits": "Total hits:", "Page views": "Total page views:",
                  "Bytes": "Total bytes transferred:", "Bandwidth": "Total bytes transferred:"}
UNITS = {"b": 1, "k": 1024, "m": 1024 ** 2, "meg": 1024 ** 2, "g": 1024 ** 3, "gig": 1024 ** 3}


def count_value(text):
    """The number a cell shows ("1,083", "76.90M", "76.90 Meg"), or None."""
    match = re.fullmatch(r"([\d,]+(?:\.\d+)?)\s*([A-Za-z]*)", text.strip())
    if not match or match.group(2).lower() not in UNITS and match.group(2):
        return None
    return float(match.group(1).replace(",", "")) * UNITS.get(match.group(2).lower(), 1)


def same_count(a, b):
    """Equal within the rounding of a shown size (two decimals of a unit)."""
    return abs(a - b) <= max(1.0, 0.006 * max(a, b))


def overview_totals(rows):
    totals = {}
    for row in rows:
        if len(row) >= 2 and row[0] in SUMMED_COLUMNS.values():
            value = count_value(row[1])
            if value is not None:
                totals[row[0]] = value
    return totals


def total_row_mismatches(rows, overview, compared=None):
    """For each table of the page, the summed columns whose Total differs
    from the Overview: [(heading, shown, overview)]. The headings of the
    columns compared are added to the list compared."""
    mismatches, heading = [], None
    for row in rows:
        if any(cell in SUMMED_COLUMNS for cell in row):
            heading = [cell for cell in row if cell]
        elif heading and "Total" in row:
            values = [count_value(cell) for cell in row[row.index("Total") + 1:] if cell]
            columns = [cell for cell in heading[1:] if cell != "%"]
            for column, value in zip(columns, [v for v in values if v is not None]):
                expected = overview.get(SUMMED_COLUMNS.get(column))
                if expected is not None and compared is not None:
                    compared.append(column)
                if expected is not None and not same_count(value, expected):
                    mismatches.append((column, value, expected))
            heading = None
    return mismatches


def html_text(text):
    import html as html_module
    return html_module.unescape(text)


def page_text(body):
    """The text a person reads, one table row a line, cells split by "|"."""
    import html as html_module
    text = re.sub(r"(?is)<script.*?</script>|<style.*?</style>", "", body)
    text = re.sub(r"(?i)</tr>|<br>|</table>", "\n", text)
    text = re.sub(r"(?i)</td>|</th>", " | ", text)
    text = html_module.unescape(re.sub(r"<[^>]*>", "", text))
    text = re.sub(r"[ \t\xa0]+", " ", text)
    return "\n".join(line.strip() for line in text.splitlines() if line.strip(" |"))


# The refusals (409) of a button whose action the profile cannot take as it
# stands; each says what to change first.
PROFILE_REFUSALS = ("You cannot delete the", "Nothing was removed: which data to remove is not set")


def page_fault(status, title, text):
    """What is wrong with a page, or None."""
    if status >= 400:
        return "status %d: %s" % (status, text[:300].replace("\n", " "))
    if re.search(r"\bError\b", title):
        lines = [line for line in text.splitlines() if title.strip() not in line]
        return "error page: %s" % " ".join(lines[:2])[:400]
    for what, pattern in ERROR_TEXTS:
        match = pattern.search(text)
        if match:
            start = max(0, match.start() - 150)
            return "%s: %s" % (what, text[start:match.end() + 150].replace("\n", " "))
    return None


class Request:
    """A GET of url, or a form submitted (method, url, fields)."""

    def __init__(self, url, method="get", fields=None, source=""):
        self.url, self.method, self.fields, self.source = url, method, fields or [], source
        if method == "get" and self.fields:
            split = urllib.parse.urlsplit(url)
            self.url = urllib.parse.urlunsplit(split._replace(query=urllib.parse.urlencode(self.fields)))
            self.fields = []

    def key(self):
        """The same page asked again, whatever temporary copy of the profile
        the asking page named, is met once."""
        text = self.method + " " + self.url + " " + urllib.parse.urlencode(sorted(self.fields))
        text = re.sub(r"TempConfigs(?:(?:%2F|/)[^+&%/]*)*(?:%2F|/)", "", text)
        return re.sub(r"(cgionly_)?form_token=[^&+]*|session_token=[^&+]*", "", text)

    def describe(self):
        if self.method == "get":
            return "GET " + self.url
        return "POST %s [%s]" % (self.url, urllib.parse.urlencode(self.fields))


class Crawler:
    """A walk as role of every page (part None) or of the pages of one part
    (owner_of)."""

    def __init__(self, install, role, part=None):
        self.install, self.role, self.part = install, role, part
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))
        self.origin = install.url("").rstrip("/")
        self.failures, self.pages, self.tables = [], {}, []
        self.picture_seen = {}
        self.scripted_pages = []

    def fetch(self, request):
        data = None
        headers = {"User-Agent": "brindle-crawler"}
        if request.method == "post":
            data = urllib.parse.urlencode(request.fields).encode()
            headers["Origin"] = self.origin
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        headers["Referer"] = request.source or self.origin + "/"
        try:
            with self.opener.open(urllib.request.Request(request.url, data=data, headers=headers),
                                  timeout=60) as answer:
                return answer.status, answer.geturl(), answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.geturl(), error.read()

    def log_in(self):
        status, _, body = self.fetch(Request(self.install.url("")))
        parts = PageParts()
        parts.feed(body.decode("utf-8", "replace"))
        form = next(f for f in parts.forms if any(n == "cgionly_authentication_password"
                                                  for n, _ in f["fields"]))
        fields = [(n, PASSWORD if n == "cgionly_authentication_password" else v)
                  for n, v in form["fields"]]
        fields += [s for s in form["submits"] if s[0]][:1]
        status, _, body = self.fetch(Request(urllib.parse.urljoin(self.install.url(""), form["action"]),
                                             form["method"], fields))
        assert status == 200 and "cgionly_authentication_password" not in body.decode(), status

    def failure(self, request, what):
        self.failures.append((request.describe(), what, request.source))

    def check_picture(self, source, url):
        if url in self.picture_seen:
            return
        status, _, body = self.fetch(Request(url, source=source))
        ok = status == 200 and body.startswith(IMAGE_MAGIC) and len(body) > 30
        self.picture_seen[url] = ok
        if not ok:
            self.failure(Request(url, source=source), "picture: status %d, %d bytes starting %r" % (
                status, len(body), body[:8]))

    def visit(self, request):
        """Fetches one page; returns the requests it offers."""
        status, final_url, raw = self.fetch(request)
        body = raw.decode("utf-8", "replace")
        parts = PageParts()
        try:
            parts.feed(body)
        except Exception as error:  # an unreadable page is a failure of its own
            self.failure(request, "unreadable HTML: %s" % error)
            return []
        login_page = "cgionly_authentication_password" in body
        text = page_text(body)
        if self.role == "reader" and (status in (401, 403) or login_page) and not any(
                pattern.search(body) for _, pattern in ERROR_TEXTS):
            return []  # an administrative page refused to a reader, as it should be
        if status == 429 and "+gb+t" in request.url:
            return []  # one address's bookmarks of the hour are made: the cap, as it should be
        if status == 409 and "was changed by someone else after this form was shown" in text:
            # A form the walk fetched before one of its own posts changed the
            # same profile: refusing the stale form is the right answer.
            return []
        if status == 409 and any(refusal in text for refusal in PROFILE_REFUSALS):
            # A button of something the profile cannot do as it stands (a
            # delete of the view it mails, an expiry without the data to
            # remove set): the refusal that says what to change is the answer.
            return []
        fault = page_fault(status, parts.title, text)
        if fault:
            self.failure(request, fault)
        self.pages[request.key()] = (request, text)
        if "+cm+vs+" in request.url or "?view+" in request.url:
            self.tables.append((request, table_rows(body), re.search(r"This page shows\s+\S+\s+(.*)", text)))
        # An error page's own forms (the bug report) are not the reports'.
        if fault or not raw.lstrip().lower().startswith((b"<!doctype", b"<html")):
            return []
        if parts.scripted:
            self.scripted_pages.append((request, parts.scripted))
        for src in parts.pictures:
            self.check_picture(request.describe(), urllib.parse.urljoin(final_url, src))
        offered = []
        for href in parts.links:
            if href.lower().startswith(("javascript:", "mailto:", "#")):
                continue
            url = urllib.parse.urljoin(final_url, href).split("#")[0]
            if url.startswith(self.origin):
                offered.append(Request(url, source=request.describe()))
        for form in parts.forms:
            # The login form: only the administrator's crawl logs in, once. A
            # form whose script decides what its submit does is chromium's.
            if form["scripted"] or any(name == "cgionly_authentication_password"
                                       for name, _ in form["fields"]):
                continue
            action = urllib.parse.urljoin(final_url, form["action"] or final_url)
            if not action.startswith(self.origin):
                continue
            submits = [s for s in form["submits"] if s[0]] or [None]
            for submit in submits[:4]:
                fields = list(form["fields"]) + ([submit] if submit else [])
                offered.append(Request(action, form["method"], fields, source=request.describe()))
        return offered

    def follows(self, request):
        """Whether the walk goes on to request: one of its part, or a page of
        the site its part's pages link to that the site's own walk would not
        meet: a help page, and for a reader every page of the site (the
        administrator's are refused to a reader)."""
        if self.part is None:
            return True
        owner = owner_of(request)
        return owner == self.part or owner == SITE and (self.role == "reader" or bucket_of(request) == "help")

    def crawl(self, seeds, cap):
        """Visits the seeds, then breadth first what they offer of the buckets
        followed, at most cap of each bucket (of the help pages HELP_PAGES);
        returns the number of each bucket."""
        seen = set()
        per_bucket = collections.Counter()
        bookmarks = 0
        frontier = []
        for seed in seeds:
            if seed.key() not in seen:
                seen.add(seed.key())
                frontier.append(seed)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            while frontier:
                next_frontier = []
                for offered in pool.map(self.visit, frontier):
                    for request in offered:
                        key = request.key()
                        if key in seen or STATE_CHANGING.search(key):
                            continue
                        if not self.follows(request):
                            continue
                        if BOOKMARK.search(key):
                            if bookmarks >= BOOKMARKS_PER_WALK:
                                continue
                            bookmarks += 1
                        variant = toggle_variant(request)
                        if variant in seen:
                            continue
                        if variant:
                            seen.add(variant)
                        bucket = bucket_of(request)
                        if per_bucket[bucket] >= (HELP_PAGES if bucket == "help" else cap):
                            continue
                        seen.add(key)
                        per_bucket[bucket] += 1
                        next_frontier.append(request)
                frontier = next_frontier
        return per_bucket


# What chromium clicks on a page whose scripts make links or submit forms
# (the menus that only set location are followed over HTTP).
SCRIPTED_ELEMENTS = """
  return Array.from(document.querySelectorAll(
      'a[href^="javascript:" i], [onclick], input[type=button], select[onchange], ' +
      'form[onsubmit] [type=submit]'))
    .filter(e => !(e.tagName == 'SELECT' &&
                   (e.getAttribute('onchange') || '').startsWith('location=this.options')))
    .filter(e => !/docsLink|window.open/.test((e.getAttribute('href') || '') +
                                               (e.getAttribute('onclick') || '')));"""

# Set on the page before an action: whether the action left the page.
WATCH_NAVIGATION = """
  window.__crawlerLeft = false;
  const submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () { window.__crawlerLeft = true; submit.call(this); };
  window.addEventListener('beforeunload', () => { window.__crawlerLeft = true; });
  document.addEventListener('submit', () => { window.__crawlerLeft = true; }, true);"""


def script_signature(request):
    """Pages that differ only in their numbers and filters offer the same
    scripts: chromium opens one of each."""
    return re.sub(r"\d+|filters\+[^+]*", "", bucket_of(request) + request.url)


def run_page_scripts(crawler, driver, shots, limit):
    """Opens pages whose scripts make links or submit forms in chromium and
    performs each such action once, checking the page it leads to."""
    from selenium.common.exceptions import WebDriverException
    done, actions = set(), 0
    for request, _ in crawler.scripted_pages:
        signature = script_signature(request)
        if (request.method != "get" or not crawler.follows(request) or signature in done
                or len(done) >= limit):
            continue
        done.add(signature)
        driver.get(request.url)
        count = len(driver.execute_script(SCRIPTED_ELEMENTS))
        for index in range(count):
            driver.get(request.url)
            elements = driver.execute_script(SCRIPTED_ELEMENTS)
            if index >= len(elements):
                break
            element = elements[index]
            what = "%s %s" % (element.tag_name, (element.get_attribute("outerHTML") or "")[:160])
            if STATE_CHANGING.search(what):
                continue
            driver.execute_script(WATCH_NAVIGATION)
            old = driver.find_element("tag name", "html")
            try:
                if element.tag_name == "select":
                    driver.execute_script(
                        "arguments[0].selectedIndex = arguments[0].options.length - 1;"
                        "arguments[0].dispatchEvent(new Event('change'));", element)
                else:
                    driver.execute_script("arguments[0].click();", element)
            except WebDriverException as error:
                crawler.failure(Request(request.url, source=what), "script failed: %s" % error.msg)
                continue
            try:
                # None: a new document without the flag has replaced the page.
                left = driver.execute_script("return window.__crawlerLeft;") is not False
            except WebDriverException:
                left = True
            if not left:
                continue
            actions += 1

            wait_for_new_page(driver, old)
            status = driver.execute_script(
                "const n = performance.getEntriesByType('navigation')[0];"
                "return n && n.responseStatus ? n.responseStatus : 200;")
            body = driver.execute_script("return document.documentElement.outerHTML;")
            if status == 409 and any(refusal in page_text(body) for refusal in PROFILE_REFUSALS):
                continue  # what the profile cannot do as it stands, said as such
            fault = page_fault(status, driver.title, page_text(body))
            if fault:
                crawler.failure(Request(driver.current_url, source="%s on %s" % (what, request.describe())),
                                "after a script: " + fault)
                screenshot(driver, shots, "script-failure-%d" % len(crawler.failures))
    return len(done), actions


def view_links(body):
    """The links of a page's sidebar to the profile's views, averages per
    weekday or hour left out (they add up to no total of the log)."""
    return sorted({href for href, name in re.findall(r'<a href="([^"]*\+asv\+\d+)">([^<]*)</a>', body)
                   if "avg." not in name})


def check_view_totals(crawler, base, views, overview, profile):
    """Every unfiltered table of the views against the Overview's totals; the
    number of Total rows of a Hits column compared."""
    compared = []
    for href in views:
        request = Request(urllib.parse.urljoin(base, html_text(href)), source="?view+" + profile)
        status, _, raw = crawler.fetch(request)
        body = raw.decode("utf-8", "replace")
        text = page_text(body)
        rows = table_rows(body)
        # A table shows its more/fewer/10/all links while its options say so.
        if ("hide more/fewer/all links" in text and any("Total" in row for row in rows)
                and not re.search(r"^more\nfewer\n10\nall$", text, re.M)):
            crawler.failure(request, "a table without its more/fewer/10/all links")
        # A table that says what it leaves out may total less than the page.
        # A report with filters of its own says so in its own box.
        if (not re.search(r"This page shows\s+\S+\s+of all the log entries", text) or "This table leaves out" in text
                or "This section shows" in text):
            continue
        for column, shown, expected in total_row_mismatches(rows, overview, compared):
            crawler.failure(request, "Total of %s is %g, the Overview's %g" % (column, shown, expected))
    return compared.count("Hits")


def check_totals(crawler, install, profile):
    """Every unfiltered table of profile's views (opened from its first page,
    as the sidebar links them) against the Overview's totals. A profile that
    counts hits has them checked too: its views are walked again with the
    hits column shown (the Options menu's choice, which holds for every view
    and the reader's next pages)."""
    status, final_url, raw = crawler.fetch(Request(install.url("?view+" + profile)))
    body = raw.decode("utf-8", "replace")
    overview = overview_totals(table_rows(body))
    if not overview:  # a first page other than the Overview
        href = re.search(r'<a href="([^"]*)">(?:&nbsp;)?Overview</a>', body).group(1)
        _, _, raw = crawler.fetch(Request(urllib.parse.urljoin(final_url, html_text(href))))
        overview = overview_totals(table_rows(raw.decode("utf-8", "replace")))
    assert overview, "no totals on the Overview of " + profile
    views = view_links(body)
    check_view_totals(crawler, final_url, views, overview, profile)
    if "Total hits:" not in overview:
        return len(views)
    show = None
    for href in views:
        _, page_url, raw = crawler.fetch(Request(urllib.parse.urljoin(final_url, html_text(href))))
        show = re.search(r'<option value="([^"]*cgionly_showviewelement_HitsColumn)"',
                         raw.decode("utf-8", "replace"))
        if show:
            break
    assert show, "no view of %s offers its hits column" % profile
    request = Request(urllib.parse.urljoin(page_url, html_text(show.group(1))), source="?view+" + profile)
    _, shown_url, raw = crawler.fetch(request)
    views_with_hits = view_links(raw.decode("utf-8", "replace"))
    if not check_view_totals(crawler, shown_url, views_with_hits, overview, profile):
        crawler.failure(request, "no table of %s shows its hits column after showing it" % profile)
    return len(views) + len(views_with_hits)


def log_counts(path):
    """Hits per day ("01/Sep/2024"), per page (its query cut off as the
    profile cuts it: "?(parameters)") and per host of a combined log,
    counted here."""
    days, pages, hosts = collections.Counter(), collections.Counter(), collections.Counter()
    with open(path, errors="replace") as f:
        for line in f:
            match = re.search(r"\[(\d\d/\w\w\w/\d{4}):", line)
            if match:
                days[match.group(1)] += 1
            match = re.search(r'"[A-Z]+ (\S+) HTTP', line)
            if match:
                page = match.group(1)
                pages[page if "?" not in page else page.split("?")[0] + "?(parameters)"] += 1
            hosts[line.split(" ", 1)[0]] += 1
    return days, pages, hosts


def hits_of_item(counts, item):
    """The hits of a zoomed item: a level of the hierarchy ("/products/",
    "/search.php?", "81.") holds every item that begins with it."""
    if item.endswith(("/", "?", ".")):
        return sum(n for name, n in counts.items() if name.startswith(item))
    return counts.get(item, 0)


def expected_hits(summary, days, pages, hosts):
    """(what the page is limited to, its hits in the log) for a page limited
    to one day, one month, one page or folder, or one host or level of hosts
    (None for any other limit: a week's range of days, two limits)."""
    match = re.fullmatch(r"during (\d\d/)?(\w\w\w/\d{4}) \(\s*edit.*", summary)
    if match:
        period = (match.group(1) or "") + match.group(2)
        return "day", sum(n for day, n in days.items() if day.endswith(period))
    match = re.fullmatch(r"(on|from) (\S+) \(\s*edit.*", summary)
    if match:
        return "item", hits_of_item(pages if match.group(1) == "on" else hosts, match.group(2))
    return None, None


def check_filtered_pages(crawler, profiles, log, sample):
    """Pages of profiles (of one log) limited to a day or a month (the
    calendar's links) and to an item (a row label's zoom link): their hits,
    on the Overview of the same limits, against a count of the log. Half the
    sample each, so that both kinds are checked."""
    days, pages, hosts = log_counts(log)
    checked = collections.Counter()
    for request, _, summary in crawler.tables:
        if sum(checked.values()) >= sample or bucket_of(request) not in profiles or not summary:
            continue
        if "+asv+" not in request.url:
            continue
        kind, expected = expected_hits(summary.group(1), days, pages, hosts)
        if kind is None or checked[kind] >= sample // 2:
            continue
        overview_url = re.sub(r"\+asv\+.*", "+asv+overview", request.url)
        status, _, raw = crawler.fetch(Request(overview_url))
        body = raw.decode("utf-8", "replace")
        fault = page_fault(status, "", page_text(body))
        if fault:  # told as the page's own fault, not as a wrong count
            crawler.failure(Request(overview_url, source=request.describe()), fault)
            continue
        shown = overview_totals(table_rows(body)).get("Total hits:")
        if shown != expected:
            crawler.failure(Request(overview_url, source=request.describe()),
                            "hits %s: the page shows %s, the log has %d" % (
                                summary.group(1).split(" (")[0], shown, expected))
        checked[kind] += 1
    if sample and not checked["item"]:
        crawler.failure(Request(crawler.install.url("")), "no page reached by a row's zoom link was counted")
    return "%d (%d by day or month, %d by item)" % (sum(checked.values()), checked["day"], checked["item"])


# The words of a link that switch a part of the page on or off or change its
# order: each is followed once per profile, not on every view.
TOGGLE_WORD = re.compile(r"\+(cgionly_(?:show|hide)viewelement_\w+|cgionly_changesort_\w+|gb\+t|sfi\+t)$")


def toggle_variant(request):
    match = TOGGLE_WORD.search(request.url)
    return (bucket_of(request), match.group(1)) if match else None


def bucket_of(request):
    """Which cap a request counts against: its profile's, the help pages', or
    the administration's."""
    text = request.url + " " + urllib.parse.urlencode(request.fields)
    for pattern in (r"TempConfigs(?:%2F[^+&%]*)*%2F([^+&%]+)", r"(?:view|rfcf|open|editoptions)[+=]([^+&%]+)"):
        match = re.search(pattern, text)
        if match:
            return match.group(1)
    return "help" if re.search(r"\?ho\+", text) else "administration"


def owner_of(request):
    """The part of the walk whose pages request asks for: the profile whose
    pages or filters it names (its bucket, which may have more after the
    name: "calendar#target", "combined-0"), else the help and administration
    pages (SITE)."""
    match = re.search(r"(?:edit\w*filters[+=]|rfcf[+=]LogAnalysisInfo%2F)([^+&%]+)(?:[+&\s]|$)",
                      request.url + " " + urllib.parse.urlencode(request.fields))
    named = match.group(1) if match else bucket_of(request)
    return max((name for name in PROFILE_NAMES if named.startswith(name)), key=len, default=SITE)


def mended_elsewhere(description, what, source):
    return any(re.search(address, description + " " + source) and shown in what
               for address, shown, _ in FAULTS_MENDED_ELSEWHERE)


def first_lines(source, target, count):
    opener = gzip.open if source.endswith(".gz") else open
    with opener(source, "rb") as f, open(target, "wb") as out:
        for number, line in enumerate(f):
            if number >= count:
                break
            out.write(line)


def make_logs(install):
    logs = {}
    generated = install.info("generated.log")
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", str(LOG_LINES), "--days", "3", "-o", generated], check=True)
    for name, _, log in PROFILES:
        if log is None:
            logs[name] = generated
            continue
        source = shared_log(log)
        assert source, "the test logs are missing: " + log
        logs[name] = install.info(name + ".log")
        first_lines(source, logs[name], LOG_LINES)
    return logs


def fault_kind(what):
    """A failure's kind: its message with the numbers and names of the one
    page taken out, so that one fault met on many pages is told once."""
    what = re.sub(r"TempConfigs/[^\"]*|\"[^\"]*\"|\([^)]*\)", "X", what)
    return re.sub(r"\d+", "N", what.split("\n")[0])[:120]


def export_file(folder, page, reference, faults):
    """The file of the export a reference of page names (its path below
    folder), or None with the fault noted: a server address, a query, a path
    outside the folder, a file the folder lacks."""
    split = urllib.parse.urlsplit(reference)
    if split.scheme or split.netloc or split.query or split.path.startswith("/"):
        faults.append((page, "links to a server: " + reference))
        return None
    if not split.path:
        return None
    path = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(split.path)))
    if path.startswith(".."):
        faults.append((page, "links outside the folder: " + reference))
        return None
    if not os.path.isfile(os.path.join(folder, path)):
        faults.append((page, "links to a missing file: " + reference))
        return None
    return path


def walk_export(folder):
    """Walks a static export as a reader of its files does, from index.html:
    every link, picture, menu entry and form of every page names a file of
    the folder (links out to the sites of the log aside), every picture is a
    real image, no page shows an error, and every page of the folder is
    reached. Returns (pages, pictures, faults as (page, fault))."""
    faults, pages, pictures = [], {"index.html"}, set()
    frontier = ["index.html"]
    while frontier:
        page = frontier.pop()
        with open(os.path.join(folder, page), encoding="utf-8", errors="replace") as f:
            body = f.read()
        parts = PageParts()
        parts.feed(body)
        fault = page_fault(200, parts.title, page_text(body))
        if fault:
            faults.append((page, fault))
        # The start page forwards by a refresh.
        references = parts.links + [form["action"] for form in parts.forms] + re.findall(
            r'http-equiv="Refresh" content="0; URL=([^"]+)"', body)
        for reference in references:
            if not reference or reference.lower().startswith(("javascript:", "mailto:", "#")):
                continue
            host = urllib.parse.urlsplit(reference).hostname or ""
            if reference.startswith(("http://", "https://")) and host not in ("127.0.0.1", "localhost"):
                continue
            target = export_file(folder, page, reference, faults)
            if target and target.endswith(".html") and target not in pages:
                pages.add(target)
                frontier.append(target)
        for reference in parts.pictures:
            target = export_file(folder, page, reference, faults)
            if target and target not in pictures:
                pictures.add(target)
                with open(os.path.join(folder, target), "rb") as f:
                    head = f.read(64)
                if not head.startswith(IMAGE_MAGIC) or len(head) <= 30:
                    faults.append((page, "not a picture: %s starting %r" % (target, head[:8])))
    for name in sorted(os.listdir(folder)):
        if name.endswith(".html") and name not in pages:
            faults.append((name, "no page of the export links to it"))
    return pages, pictures, faults


def check_export(install, profile):
    """The static export of profile walked as files, then by the shared page
    checker; the faults found."""
    install.run("-rfcf", profile, "-cm", "ghf")
    folder = install.info("Offline/" + profile)
    pages, pictures, faults = walk_export(folder)
    checker = next((path for path in (os.path.join(SOURCE_DIR, "..", "shared", "tools", "check_pages.py"),
                                      "/work/shared/tools/check_pages.py") if os.path.exists(path)), None)
    if checker:
        for words in (["links", folder], ["gifs", folder, "1"]):
            result = subprocess.run([sys.executable, checker, *words], capture_output=True, text=True)
            if result.returncode != 0:
                faults.append((folder, "check_pages.py %s: %s" % (words[0], result.stdout[-400:])))
    zoomed = sum(1 for page in pages if page != "index.html" and
                 re.search(r"This page shows\s+\S+\s+on ", page_text(open(os.path.join(folder, page)).read())))
    if not zoomed:
        faults.append((folder, "no page of the export is limited to a row's item"))
    print("export of %s: %d pages (%d limited to a page or folder), %d pictures, %d faults" % (
        profile, len(pages), zoomed, len(pictures), len(faults)))
    for page, fault in faults[:20]:
        print("FAILS [export] %s: %s" % (page, fault[:400]))
    return faults


def report_failures(crawler, shots):
    """Prints the failures grouped by kind with one example each; returns
    those not on the list of faults mended elsewhere."""
    groups = collections.defaultdict(list)
    for description, what, source in crawler.failures:
        groups[(mended_elsewhere(description, what, source), fault_kind(what))].append((description, what, source))
    counted = []
    for (elsewhere, kind), members in sorted(groups.items()):
        description, what, source = members[0]
        print("%s [%s] %d× %s\n    e.g. %s\n    from %s" % (
            "mended elsewhere" if elsewhere else "FAILS", crawler.role, len(members), what[:400],
            description[:400], source[:300]))
        if not elsewhere:
            counted += members
    with open(os.path.join(shots, "failures-%s.txt" % crawler.role), "w") as f:
        f.write("\n".join("%s | %s | %s" % failure for failure in crawler.failures))
    with open(os.path.join(shots, "pages-%s.txt" % crawler.role), "w") as f:
        f.write("\n".join(request.describe() for request, _ in crawler.pages.values()))
    return counted


ROLES = ("reader", "administrator")
# The profiles of the generated log whose filtered pages the reader's walk
# counts against the log.
COUNTED_PROFILES = ("combined", "calendar")


def parts():
    """The parts of the walk: PROFILE.ROLE, the site of the administrator
    (a reader's walks of the profiles walk the site a reader may see) and the
    export."""
    return ["%s.%s" % (name, role) for role in ROLES for name in PROFILE_NAMES] + [SITE + ".administrator",
                                                                                  "export"]


def add_profiles(install, names):
    """The profiles of PROFILES named, built from their logs; all the logs."""
    logs = make_logs(install)
    os.makedirs(install.info("Configs"), exist_ok=True)
    for name, example, _ in PROFILES:
        if name not in names:
            continue
        with open(os.path.join(SOURCE_DIR, "examples", "profiles", example)) as f:
            text = f.read()
        with open(install.info("Configs/" + name), "w") as f:
            f.write(text + (CALENDAR_VIEWS if name == "calendar" else ""))
        install.run("-rfcf", name, "-lsu", logs[name], "-cm", "cd")
    return logs


def walk(install, names, logs, shots, role, part):
    """The walk of part as role from the first page of each profile named (and
    the administrator's first page); the failures."""
    crawler = Crawler(install, role, part)
    seeds = [Request(install.url("?view+" + name)) for name in names]
    if role == "administrator":
        crawler.log_in()
        seeds.insert(0, Request(install.url("")))
    counts = crawler.crawl(seeds, PAGES_PER_PROFILE)
    print("%s: %d pages, %d pictures; %s" % (role, len(crawler.pages), len(crawler.picture_seen), dict(counts)))
    driver = browser()
    try:
        if role == "administrator":
            log_in(driver, install, PASSWORD)
        pages, actions = run_page_scripts(crawler, driver, shots, SCRIPTED_PAGES)
        print("%s: %d pages with scripts opened in chromium, %d actions" % (role, pages, actions))
    finally:
        driver.quit()
    profiles = [name for name in names if name == part]
    counted = [name for name in profiles if name in COUNTED_PROFILES] if role == "reader" else []
    print("%s: %d views' totals checked, %s filtered pages counted" % (
        role, sum(check_totals(crawler, install, name) for name in profiles),
        check_filtered_pages(crawler, counted, logs["combined"], FILTERED_SAMPLE if counted else 0)))
    return report_failures(crawler, shots)


def main(binary, shots, part):
    assert part in parts(), "no part %s of the walk: %s" % (part, " ".join(parts()))
    shots = os.path.join(shots, "crawler", part)
    os.makedirs(shots, exist_ok=True)
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        if part == "export":
            add_profiles(install, [EXPORTED_PROFILE])
            failing = check_export(install, EXPORTED_PROFILE)
        else:
            name, role = part.rsplit(".", 1)
            # The site's pages list every profile and link to each.
            names = PROFILE_NAMES if name == SITE else [name]
            logs = add_profiles(install, names)
            install.start()
            failing = walk(install, names, logs, shots, role, name)
        assert not failing, "%d failing pages" % len(failing)


if __name__ == "__main__":
    if sys.argv[1:] == ["--parts"]:
        print("\n".join(parts()))
    else:
        main(*sys.argv[1:])
