"""A new user's whole road, with the real programs and real peers on
127.0.0.1: the desktop launcher, installed beside the engine, is started on a
virtual X display and shows the server's address; its button opens that
address in the browser (chromium, headless), where the first-run page takes
the setup token and the chosen password, and Quick Start makes a profile for
a generated log (with a few lines that carry markup). Its database is built,
and the Overview and three views (pages, host names, server responses) show
the counts of the generator and of the test's own reading of the log. A log
filter added in the options page's tree editor and a rebuild from the
profile's menu drop exactly the lines the filter names. Generate HTML makes a
static export whose every local link resolves, that shows no live markup from
the log and no console error. Send a Report by E-mail delivers a view to an SMTP
server (aiosmtpd) whose message holds that view's counts. Lines appended to
the log reach the database through an update set in the Scheduler and run by
the server. Quitting the launcher ends everything: no process of the
installation is left. Screenshots of every step go to SHOTS/end_to_end.

usage: end_to_end.py BRINDLE LAUNCHER SHOTS
Exits 77 (skipped) when chromium or Xvfb is missing."""

import collections
import contextlib
import email
import email.policy
import html.parser
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

from brindle_browser import (SKIP, SOURCE_DIR, BrindleInstall, assert_page_clean, browser,
                             click_and_load, console_errors, screenshot, sidebar_views)

sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts"))
from make_sample_log import NONPAGE_ENDINGS  # noqa: E402  (the generator's "not a page")

NAME, CSS, ID, LINK = "name", "css selector", "id", "link text"
PROFILE = "Web Site"
PASSWORD = "road-to-reports"
FILTERED = "/blog/"  # the log filter rejects every request whose page holds this

# Lines whose page, referrer and browser carry markup, each often enough to
# top its table: every page must show them as text. Each mark is a function
# that no page defines, so that markup that runs shows as a console error too.
MARKUP_LINES = [
    '198.51.100.7 - - [01/Sep/2024:10:%02d:%02d +0000] "GET /<script>e2e_page_mark()</script>.html '
    'HTTP/1.1" 200 1234 "-" "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"',
    '198.51.100.8 - - [01/Sep/2024:11:%02d:%02d +0000] "GET /contact.html HTTP/1.1" 404 209 '
    '"https://evil.example/<svg/onload=e2e_referrer_mark()>" "Mozilla/5.0 (X11; Linux x86_64)"',
    '203.0.113.9 - - [01/Sep/2024:12:%02d:%02d +0000] "GET /index.html HTTP/1.1" 200 4321 "-" '
    '"<img src=x onerror=e2e_agent_mark()>"',
]
MARKUP_REPEATS = 60
MARKS = ["e2e_page_mark", "e2e_referrer_mark", "e2e_agent_mark"]


class Step:
    """Names the screenshots of the road in order and says when each was
    taken."""

    def __init__(self, driver, folder):
        self.driver, self.folder, self.number = driver, folder, 0
        self.start = time.time()

    def shot(self, name):
        return screenshot(self.driver, self.folder, os.path.basename(self.path(name))[:-4])

    def path(self, name):
        """The next picture's path; the time since the start goes to the output."""
        self.number += 1
        print("%6.1f s  %s" % (time.time() - self.start, name), flush=True)
        return os.path.join(self.folder, "%02d_%s.png" % (self.number, name))


# ---------------------------------------------------------------- the log

def make_log(path, truth_path, lines, seed, start, days):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", str(lines), "--seed", str(seed), "--start", start,
                    "--days", str(days), "-o", path, "--truth", truth_path], check=True)
    with open(truth_path) as f:
        return json.load(f)


LINE = re.compile(r'(\S+) \S+ \S+ \[[^\]]+\] "[A-Z]+ (\S+) [^"]*" (\d{3}) (\d+|-) "[^"]*" "[^"]*"$')


def read_log(path):
    """The requests of the log as (host, page without its query, status,
    bytes), read here independently of the engine."""
    requests = []
    with open(path) as f:
        for line in f:
            match = LINE.match(line.rstrip("\n"))
            assert match, line
            host, page, status, size = match.groups()
            requests.append((host, page.split("?")[0], status, 0 if size == "-" else int(size)))
    return requests


def is_page_view(request):
    return not request[1].endswith(NONPAGE_ENDINGS)


def kept(requests):
    return [r for r in requests if FILTERED not in r[1]]


# ---------------------------------------------------------------- the desktop

class Desktop:
    """A virtual X display with the launcher installed beside the engine in
    the installation's folder; a stand-in xdg-open first on PATH records the
    address the launcher asks it to open."""

    def __init__(self, folder, launcher, work):
        if not shutil.which("Xvfb"):
            print("skipped: Xvfb is not installed (scripts/install-deps installs it)")
            sys.exit(SKIP)
        for tool in ("xdotool", "import"):
            assert shutil.which(tool), tool + " is not installed"
        self.folder, self.work = folder, work
        self.launcher = None
        display_file = os.path.join(work, "display")
        with open(display_file, "w") as out, open(os.path.join(work, "xvfb.log"), "w") as log:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"], stdout=out, stderr=log)
        wait_for("Xvfb", lambda: open(display_file).read().strip())
        self.display = ":" + open(display_file).read().split()[0]
        bin_folder = os.path.join(work, "bin")
        os.makedirs(bin_folder)
        self.opened = os.path.join(work, "opened")
        with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % self.opened)
        os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
        subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "install_launcher"),
                        "--build", os.path.dirname(os.path.abspath(launcher)), folder],
                       check=True, capture_output=True)
        self.trace = os.path.join(work, "trace")
        self.env = dict(os.environ, DISPLAY=self.display, BRINDLE_LAUNCHER_TRACE=self.trace,
                        PATH=bin_folder + ":" + os.path.join(
                            folder, "BrindleWindowApp.app", "Contents", "MacOS") + ":/usr/bin:/bin")
        self.env["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

    def start_launcher(self):
        self.output = open(os.path.join(self.work, "launcher.out"), "w")
        self.launcher = subprocess.Popen(["BrindleWindowApp"], env=self.env, cwd=self.work,
                                         stdout=self.output, stderr=subprocess.STDOUT)

    def xdotool(self, *words):
        return subprocess.run(["xdotool", *words], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def window_named(self, name):
        found = self.xdotool("search", "--all", "--pid", str(self.launcher.pid), "--name",
                             "^%s$" % re.escape(name))
        return found[0] if found else None

    def traced(self, line):
        return os.path.exists(self.trace) and line in open(self.trace).read().split("\n")

    def drawn(self, number):
        """Whether the launcher's window `number` has reached the display as it
        stands after its last traced change (a "drawn" record names how many
        records had been made when the window was painted)."""
        changed = shown = 0
        for at, line in enumerate(open(self.trace).read().split("\n"), 1):
            fields = line.split("\t")
            if len(fields) < 4 or fields[1] != str(number):
                continue
            if fields[0] != "drawn":
                changed = at
            elif int(fields[3]) >= changed:
                shown = at
        return shown > changed

    def capture(self, window, path):
        """The picture of the main window (the launcher's first) as it stands."""
        wait_for("the launcher's window drawn", lambda: self.drawn(1))
        subprocess.run(["import", "-window", window, path], env=self.env, check=True)

    def close(self):
        """Ends what the launcher started too when the road stopped early."""
        if self.launcher and self.launcher.poll() is None:
            self.launcher.kill()
            self.launcher.wait()
        for pid in processes_of(self.folder):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        self.xvfb.terminate()
        self.xvfb.wait()


def wait_for(what, condition, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if condition():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def ipc(install, name):
    path = install.info("IPC/" + name)
    return open(path).read().strip() if os.path.exists(path) else ""


def start_the_launcher(desktop, install, step):
    """The launcher starts the engine, shows its address, and its button opens
    that address: returns the address."""
    desktop.start_launcher()
    wait_for("the engine's Version file", lambda: ipc(install, "Version"))
    version = ipc(install, "Version")
    wait_for("the window titled " + version, lambda: desktop.window_named(version))
    wait_for("the engine's URL file", lambda: ipc(install, "URL"))
    url = ipc(install, "URL")
    assert url.startswith("http://") and ":%d" % install.port in url, url
    wait_for("the window showing " + url, lambda: desktop.traced("text\t1\tSURL\t" + url))
    main = desktop.window_named(version)
    desktop.capture(main, step.path("launcher_shows_the_address"))
    # The button lies below the menu bar, 72 to 108 pixels down in the window.
    desktop.xdotool("mousemove", "--window", main, "280", "116", "click", "1")
    wait_for("the browser to be asked", lambda: os.path.getsize(desktop.opened) > 0)
    assert open(desktop.opened).read().strip() == url, open(desktop.opened).read()
    return url, main


def quit_the_launcher(desktop, install, main, step):
    """Ctrl+Q in the launcher's window: the engine takes Terminate and every
    process of the installation ends."""
    desktop.capture(main, step.path("launcher_before_quit"))
    desktop.xdotool("windowfocus", "--sync", main)
    desktop.xdotool("key", "ctrl+q")
    wait_for("the launcher to quit", lambda: desktop.launcher.poll() is not None, 120)
    assert desktop.launcher.returncode == 0, desktop.launcher.returncode
    assert desktop.traced("command\t0\t\tQuit"), "Ctrl+Q did not choose Quit"
    assert ipc(install, "Killed") == "Killed", ipc(install, "Killed")
    assert not os.path.exists(install.info("IPC/Terminate")), "the engine did not take Terminate"
    left = processes_of(install.folder)
    assert not left, "processes left behind: %s" % left


def processes_of(folder):
    """{pid: command line} of the processes that name the folder in their
    command line or run inside it."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            if folder + "/" in command or os.readlink("/proc/%s/cwd" % entry).startswith(folder):
                found[int(entry)] = command
        except OSError:
            pass
    return found


# ---------------------------------------------------------------- pages

def click(driver, name, timeout=60):
    click_and_load(driver, driver.find_elements(NAME, name)[0], timeout)


def body_text(driver):
    return driver.find_element("tag name", "body").text


def total(driver, label):
    match = re.search(r"Total %s:\s*([\d,]+)" % label, body_text(driver))
    assert match, (label, body_text(driver)[:3000])
    return int(match.group(1).replace(",", ""))


def view_table(driver, column):
    """{label: value} of the rows of a view's table in the named column, with
    "Total" for the totals row; the remainder row ("N other items") is left
    out."""
    rows = driver.execute_script("""
        return Array.from(document.querySelectorAll('tr')).map(r =>
          Array.from(r.children).map(c => c.innerText.replace(/\\u00a0/g, ' ').trim()));""")
    header = next(i for i, cells in enumerate(rows) if column in cells)
    at = rows[header].index(column)
    # The label stands before the first count column (a profile that counts
    # hits shows them before page views).
    label_at = min(i for i, cell in enumerate(rows[header])
                   if cell in ("Hits", "Page views", "Bandwidth", "Visitors")) - 1
    table = {}
    for cells in rows[header + 1:]:
        if "Total" in cells:
            table["Total"] = int(cells[cells.index("Total") + at - label_at].replace(",", ""))
            break
        # Rows of the table itself: a label cell under the header's label.
        if len(cells) != len(rows[header]):
            continue
        label, value = cells[label_at], cells[at].replace(",", "")
        if value.isdigit() and not re.fullmatch(r"\d+ other items", label):
            table[label] = int(value)
    return table


def open_view(driver, name):
    href = dict(sidebar_views(driver))[name]
    driver.get(href)
    assert_page_clean(driver)


def open_profile_menu(driver, url):
    driver.get(url + "?open+" + urllib.parse.quote(PROFILE))
    assert driver.title == "Profile", driver.title


def profile_menu_choice(driver, label, timeout=300):
    """Clicks a choice of the profile's menu by its text."""
    click_and_load(driver, driver.find_element(LINK, label), timeout)


# ---------------------------------------------------------------- the road

def first_run_and_quick_start(driver, install, url, log, step):
    driver.get(url)
    assert driver.find_elements(NAME, "setup_token"), driver.page_source
    step.shot("first_run")
    driver.find_element(NAME, "setup_token").send_keys(ipc(install, "SetupToken"))
    driver.find_element(NAME, "password1").send_keys(PASSWORD)
    driver.find_element(NAME, "password2").send_keys(PASSWORD)
    click(driver, "quickstart")
    assert os.path.exists(install.info("AdminPassword"))

    source = driver.find_element(CSS, "input[name^='treevar_logsource_pathname']")
    source.clear()
    source.send_keys(log)
    click(driver, "showmatches")
    assert os.path.basename(log) in driver.page_source
    step.shot("quick_start_log_source")
    click(driver, "next")
    formats = driver.find_elements(NAME, "lff")
    if formats and formats[0].tag_name == "select":
        from selenium.webdriver.support.ui import Select
        chosen = Select(formats[0]).first_selected_option.text.lower()
        assert "apache" in chosen or "combined" in chosen, chosen
        step.shot("quick_start_log_format")
        click(driver, "next")
    hits = driver.find_element(CSS, "input[type=checkbox][name='ch']")
    if not hits.is_selected():
        hits.click()
    step.shot("quick_start_detail")
    click(driver, "next")
    name = driver.find_element(NAME, "cn")
    name.clear()
    name.send_keys(PROFILE)
    # Save creates the profile and builds its database; the profile's page
    # then says so, and its menu opens the reports.
    from selenium.webdriver.support.ui import WebDriverWait
    click_and_load(driver, driver.find_element(NAME, "save"), timeout=300)
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
    assert os.path.exists(install.info("Configs/" + PROFILE)), driver.page_source
    assert os.path.exists(install.info("Databases/%s/config" % PROFILE))
    step.shot("quick_start_built")
    profile_menu_choice(driver, "View Reports")
    assert_page_clean(driver)


def check_table(driver, counts, group=lambda label: label):
    """The page views of each row of the current view's table are those of
    the row's item (group gives it from the row's label) in counts; the totals
    row is the sum of all."""
    shown = view_table(driver, "Page views")
    rows = {label: n for label, n in shown.items() if label != "Total"}
    assert len(rows) >= min(len(counts), 5), shown
    for label, n in rows.items():
        assert counts.get(group(label), 0) == n, (label, n, counts.get(group(label), 0))
    assert max(rows.values()) == max(counts.values()), (shown, counts.most_common(3))
    assert shown["Total"] == sum(counts.values()), (shown["Total"], sum(counts.values()))
    return rows


def host_group(host):
    """The top row of the host names table that holds an IP number: its first
    number and dot ("198." holds 198.51.100.7); a one-digit first number's
    level merges with its dot, so "8.69." holds 8.69.225.186. Other names are
    rows of their own."""
    numbers = host.split(".")
    if len(numbers) != 4:
        return host
    return numbers[0] + "." + (numbers[1] + "." if len(numbers[0]) == 1 else "")


def check_views(driver, requests, step, tag):
    """The Overview, and the server responses, pages and host names views,
    against the counts of the log."""
    pages = [r for r in requests if is_page_view(r)]
    assert total(driver, "hits") == len(requests), (total(driver, "hits"), len(requests))
    assert total(driver, "page views") == len(pages), (total(driver, "page views"), len(pages))
    step.shot(tag + "_overview")

    open_view(driver, "Top server responses")
    statuses = collections.Counter(r[2] for r in pages)
    rows = check_table(driver, statuses, lambda label: label.split()[0])
    assert {label.split()[0] for label, n in rows.items() if n} == set(statuses), rows
    step.shot(tag + "_server_responses")

    open_view(driver, "Top pages")
    check_table(driver, collections.Counter(r[1] for r in pages))
    step.shot(tag + "_pages")

    open_view(driver, "Top hostnames")
    check_table(driver, collections.Counter(host_group(r[0]) for r in pages))
    step.shot(tag + "_host_names")


def add_log_filter(driver, url, install, step):
    """A log filter that rejects the requests of one folder, through the
    options page's tree editor."""
    from selenium.webdriver.support.ui import Select
    open_profile_menu(driver, url)
    profile_menu_choice(driver, "Edit Profile Options")
    click_and_load(driver, driver.find_element(ID, "tab_filter"))
    click(driver, "duplicate this log filter (0)")
    click(driver, "expand this log filter (0)")

    def pick(name, label):
        Select(driver.find_element(NAME, "treevar_logfilter_%s_0" % name)).select_by_visible_text(label)
    pick("type", "If A is true, then do B; otherwise do C")
    pick("leftExpressionType", "page")
    pick("expressionOperator", "value1 contains value2")
    pick("rightExpressionType", "this value:")
    value = driver.find_element(NAME, "treevar_logfilter_rightExpressionValue_0")
    value.clear()
    value.send_keys(FILTERED)
    pick("thenStatementType", "reject")
    pick("elseStatementType", "go to the next filter")
    step.shot("log_filter")
    assert_page_clean(driver)
    click_and_load(driver, driver.find_element(ID, "save"))
    with open(install.info("Configs/" + PROFILE)) as f:
        profile = f.read()
    assert FILTERED in profile, profile


def rebuild(driver, url, entries, step):
    """Rebuild Database from the profile's menu, which ends on that menu with
    the entries the rebuild added."""
    open_profile_menu(driver, url)
    profile_menu_choice(driver, "Rebuild Database")
    # Erasing the database is confirmed with the administrator's password.
    field = driver.find_element(NAME, "password")
    assert field.get_attribute("value") == "", driver.page_source
    step.shot("confirm_rebuild")
    field.send_keys(PASSWORD)
    click_and_load(driver, driver.find_element(NAME, "next"), timeout=300)
    assert driver.title == "Profile", driver.title
    text = body_text(driver)
    assert "%d log entries added" % entries in text and "<b>" not in text, text
    step.shot("rebuilt")
    profile_menu_choice(driver, "View Reports")


class LinkParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.references, self.tags = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))
        self.references += [v for k, v in attrs if k in ("href", "src") and v]


def check_export_folder(folder):
    """Every local link of every page names a file of the folder; no tag or
    handler carries a mark from the log."""
    pages = sorted(name for name in os.listdir(folder) if name.endswith(".html"))
    assert len(pages) > 10, pages
    for name in pages:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        parser = LinkParser()
        parser.feed(text)
        for reference in parser.references:
            parts = urllib.parse.urlsplit(reference)
            if parts.scheme or reference.startswith(("#", "//")):
                assert parts.scheme in ("http", "https", "mailto", "javascript"), (name, reference)
                assert "127.0.0.1" not in reference and "localhost" not in reference, (name, reference)
                continue
            target = os.path.normpath(os.path.join(folder, urllib.parse.unquote(parts.path)))
            assert target.startswith(folder + "/") and os.path.isfile(target), (name, reference)
        for tag, attrs in parser.tags:
            for key, value in attrs:
                live = key.startswith("on") or tag in ("script", "img", "svg", "iframe")
                assert not (live and any(m in (value or "") for m in MARKS)), (name, tag, key, value)
        for mark in MARKS:
            assert "<script>" + mark not in text, (name, mark)
    return pages


def generate_export(driver, url, install):
    """Generate HTML Files from the profile's menu: returns the export's
    folder."""
    open_profile_menu(driver, url)
    profile_menu_choice(driver, "Generate HTML Files")
    # The profile's folder (beside it the lock file that keeps a second
    # export out).
    offline = install.info("Offline")
    folders = [name for name in os.listdir(offline) if os.path.isdir(os.path.join(offline, name))]
    assert len(folders) == 1, os.listdir(offline)
    return os.path.join(offline, folders[0])


def check_export(driver, folder, hits, step):
    pages = check_export_folder(folder)
    # In the browser from file:// addresses: the Overview first, then every page.
    from selenium.webdriver.support.ui import WebDriverWait
    driver.get("file://" + os.path.join(folder, "index.html"))
    WebDriverWait(driver, 120).until(lambda d: not d.current_url.endswith("/index.html"))
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return document.readyState") == "complete")
    assert total(driver, "hits") == hits
    step.shot("export_overview")
    shown = False
    for name in pages:
        if name != "index.html":
            driver.get("file://" + os.path.join(folder, name))
            assert_page_clean(driver)
            shown = shown or MARKS[0] in body_text(driver)
    # The page that carries markup tops the pages table: as text.
    assert shown, "no export page shows " + MARKS[0]


class SmtpSink:
    """tests/scripts/smtp_server.py (aiosmtpd) on a free port of 127.0.0.1."""

    def __init__(self, work):
        self.folder = os.path.join(work, "smtp")
        os.makedirs(self.folder)
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(
            SOURCE_DIR, "tests", "scripts", "smtp_server.py"), self.folder])
        port_file = os.path.join(self.folder, "port")
        wait_for("the SMTP server", lambda: os.path.exists(port_file), 120)
        self.port = int(open(port_file).read())

    def message(self):
        path = os.path.join(self.folder, "message-1.eml")
        wait_for("the mailed view", lambda: os.path.exists(path), 120)
        with open(path, "rb") as f:
            return email.message_from_binary_file(f, policy=email.policy.default)

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def mail_a_view(driver, url, sink, step):
    """The profile's e-mail options set on their tab, then "Send a Report by
    E-mail": returns the message that arrives."""
    from selenium.webdriver.support.ui import Select
    open_profile_menu(driver, url)
    profile_menu_choice(driver, "Edit Profile Options")
    click_and_load(driver, driver.find_element(ID, "tab_network"))
    for name, value in (("ssh", "127.0.0.1:%d" % sink.port), ("vea", "reports@example.test"),
                        ("ra", "brindle@example.test")):
        field = driver.find_element(NAME, name)
        field.clear()
        field.send_keys(value)
    # The view to mail is chosen from the profile's views.
    Select(driver.find_element(NAME, "vtsbe")).select_by_visible_text("Top server responses")
    step.shot("mail_options")
    click_and_load(driver, driver.find_element(ID, "save"))
    open_profile_menu(driver, url)
    profile_menu_choice(driver, "Send a Report by E-mail")
    assert "Error" not in driver.title, body_text(driver)[:2000]
    message = sink.message()
    assert message["To"] == "reports@example.test", message["To"]
    return message


def check_mailed_view(driver, sink, message, expected, step):
    """The mailed page, read as a mail reader shows it, has the view's rows
    and total."""
    page = next(part for part in message.walk() if part.get_content_type() == "text/html")
    text = page.get_content()
    with open(os.path.join(sink.folder, "view.html"), "w") as f:
        f.write(text)
    driver.get("file://" + os.path.join(sink.folder, "view.html"))
    step.shot("mailed_view")
    # Read from a file, the page misses only the images that travel as parts
    # of the message.
    errors = console_errors(driver)
    assert all("cid:" in error for error in errors), errors
    statuses = collections.Counter(r[2] for r in expected if is_page_view(r))
    check_table(driver, statuses, lambda label: label.split()[0])


def task_log(install):
    path = install.info("TaskLog")
    return open(path).read() if os.path.exists(path) else ""


def schedule_update(driver, url, step):
    """An update of the database set in the Scheduler for a coming minute:
    returns the time that minute starts. A save that ends after that minute
    began (a slow machine) sets the entry again, for a later minute."""
    from selenium.webdriver.support.ui import Select
    while True:
        driver.get(url + "?mainmenu")
        click_and_load(driver, driver.find_element("partial link text", "Scheduler"))
        assert driver.title == "Scheduler", driver.title
        click(driver, "duplicate this scheduled action (0)")
        if driver.find_elements(NAME, "expand this scheduled action (0)"):  # not yet open
            click(driver, "expand this scheduled action (0)")
        # The start of a minute that leaves time to save the schedule.
        start = math.ceil(time.time() / 60) * 60
        if start - time.time() < 10:
            start += 60
        when = time.localtime(start)
        for name, label in (("hour", "%02d" % when.tm_hour), ("minute", "%02d" % when.tm_min),
                            ("configname", PROFILE), ("configmode", "Update the database")):
            Select(driver.find_element(NAME, "treevar_scheduledaction_%s_0" % name)) \
                .select_by_visible_text(label)
        step.shot("scheduler")
        click_and_load(driver, driver.find_element(ID, "save"))
        if time.time() < start:
            return start
        print("the schedule was saved after its minute began; set again", flush=True)


def wait_for_scheduled_update(install, start):
    ended = re.compile(r"END_TASK\tupdate_database\t\"?%s" % re.escape(PROFILE))
    wait_for("the scheduled update", lambda: ended.search(task_log(install)), start - time.time() + 120)
    assert "RUN_SCHEDULED_TASK" in task_log(install), task_log(install)


def main(binary, launcher, shots):
    shots = os.path.join(shots, "end_to_end")
    shutil.rmtree(shots, ignore_errors=True)  # no picture of an earlier run
    os.makedirs(shots)
    driver = desktop = sink = None
    with BrindleInstall(binary) as install:
        work = tempfile.mkdtemp(prefix="brindle-road-")
        try:
            # The installation: the engine and the launcher in one folder.
            os.remove(install.program)
            desktop = Desktop(install.folder, launcher, work)
            shutil.rmtree(install.info("IPC"), ignore_errors=True)

            # A generated log, with a few lines carrying markup.
            log = os.path.join(work, "access.log")
            truth = make_log(log, os.path.join(work, "truth.json"), 3000, 11, "2024-09-01", 3)
            generated = read_log(log)
            # The test's reading of the log agrees with the generator's counts.
            assert (len(generated), sum(map(is_page_view, generated)),
                    sum(r[3] for r in generated)) == \
                (truth["hits"], truth["page_views"], truth["bytes"]), truth
            with open(log, "a") as f:
                for line in MARKUP_LINES:
                    for n in range(MARKUP_REPEATS):
                        f.write(line % divmod(n, 60) + "\n")
            requests = read_log(log)
            assert len(requests) == len(generated) + len(MARKUP_LINES) * MARKUP_REPEATS
            assert 0 < len(kept(requests)) < len(requests)

            driver = browser()
            step = Step(driver, shots)
            url, main_window = start_the_launcher(desktop, install, step)
            first_run_and_quick_start(driver, install, url, log, step)
            check_views(driver, requests, step, "built")

            add_log_filter(driver, url, install, step)
            rebuild(driver, url, len(kept(requests)), step)
            check_views(driver, kept(requests), step, "filtered")

            export = generate_export(driver, url, install)
            sink = SmtpSink(work)
            message = mail_a_view(driver, url, sink, step)

            # Lines appended to the log wait for the scheduled update; the
            # export and the mail are read from their files meanwhile.
            more_log = os.path.join(work, "more.log")
            make_log(more_log, os.path.join(work, "more.json"), 400, 12, "2024-09-04", 1)
            appended = read_log(more_log)
            with open(more_log) as f, open(log, "a") as out:
                out.write(f.read())
            start = schedule_update(driver, url, step)
            check_export(driver, export, len(kept(requests)), step)
            check_mailed_view(driver, sink, message, kept(requests), step)
            wait_for_scheduled_update(install, start)
            driver.get(url + "?view+" + urllib.parse.quote(PROFILE))
            check_views(driver, kept(requests + appended), step, "updated")

            driver.quit()
            driver = None
            quit_the_launcher(desktop, install, main_window, step)
        except BaseException:
            # The page the road stopped on, for the one who reads the failure.
            if driver:
                with open(os.path.join(shots, "failed_page.html"), "w") as f:
                    f.write(driver.page_source)
                screenshot(driver, shots, "failed_page")
            raise
        finally:
            if driver:
                driver.quit()
            if sink:
                sink.close()
            if desktop:
                desktop.close()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
