"""Support for the browser tests: a folder with the real brindle program and
its LogAnalysisInfo on a free loopback port, profiles built from real logs,
the server started and stopped, and Debian's chromium driven headless through
selenium. Screenshots go to the folder the test is given.

A test script is run by ctest as
    python3 tests/browser/<name>_test.py BRINDLE_BINARY SCREENSHOT_FOLDER
and uses BrindleInstall and browser() below. It exits 77 (skipped) when
chromium, its driver or selenium is missing, so a machine without them says so
instead of failing."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# The endings of the pages an example or new profile counts as hits but not
# as page views (its log filters, which ignore case).
NON_PAGE_ENDINGS = (".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js", ".class",
                    ".ico", ".svg", ".webp", ".avif", ".bmp", ".tif", ".tiff", ".woff",
                    ".woff2", ".ttf", ".otf", ".eot", ".map")


def is_page_view(page):
    """Whether a profile made from an example or the wizard counts a request
    for page (its path, without parameters) as a page view."""
    return not page.lower().endswith(NON_PAGE_ENDINGS)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(address, timeout=120):
    """(status, body) of a plain GET of address."""
    try:
        with urllib.request.urlopen(address, timeout=timeout) as answer:
            return answer.status, answer.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


class BrindleInstall:
    """One installation: program, LogAnalysisInfo, profiles, server."""

    def __init__(self, binary):
        # Below /tmp (or TMPDIR): removed when the object is closed.
        self.folder = tempfile.mkdtemp(prefix="brindle-browser-")
        self.program = os.path.join(self.folder, "brindle")
        os.symlink(os.path.abspath(binary), self.program)
        self.port = free_port()
        self.process = None
        # A quick run makes LogAnalysisInfo with its DefaultConfig.
        self.run("-ho", "cm", check=False)
        self.set_preference("web_server_port", str(self.port))
        # Every page comes whole: on a busy machine a slow page would first be
        # answered by the refreshing progress page.
        self.set_preference("use_progress_bar", "false")

    def info(self, name=""):
        return os.path.join(self.folder, "LogAnalysisInfo", name)

    def run(self, *words, check=True, timeout=600):
        result = subprocess.run([self.program, *words], cwd=self.folder, capture_output=True,
                                text=True, timeout=timeout,
                                env={"PATH": "/usr/bin:/bin"})
        if check and result.returncode != 0:
            raise RuntimeError("brindle %s failed (%d):\n%s%s" % (
                " ".join(words), result.returncode, result.stdout, result.stderr))
        return result

    def set_preference(self, name, value):
        """Sets a server-wide option of the preferences (DefaultConfig)."""
        path = self.info("DefaultConfig")
        with open(path) as f:
            text = f.read()
        line = '%s "%s"' % (name, value)
        text, count = re.subn(r"(?m)^(\s*)%s [^\n]*" % re.escape(name),
                              lambda m: m.group(1) + line, text)
        if count == 0:
            raise KeyError(name)
        with open(path, "w") as f:
            f.write(text)

    def trust_local_requests(self):
        """An administrator password exists and 127.0.0.1 is trusted: every
        request from the browser is the administrator's."""
        with open(self.info("AdminPassword"), "w") as f:
            f.write("0123456789abcdef0123456789abcdef")
        self.set_preference("trusted_hosts", "127.0.0.1")
        self.set_preference("server_hostname", "127.0.0.1")

    def build_profile(self, name, log, profile="combined", extra=""):
        """Copies an example profile under name, with the configuration text
        extra after it, and builds its database from log (an absolute path)."""
        os.makedirs(self.info("Configs"), exist_ok=True)
        with open(os.path.join(SOURCE_DIR, "examples", "profiles", profile)) as f:
            text = f.read()
        with open(self.info("Configs/" + name), "w") as f:
            f.write(text + extra)
        self.run("-rfcf", name, "-lsu", os.path.abspath(log), "-cm", "cd")

    def build_profile_keeping_source(self, name, log, profile="combined"):
        """Copies an example profile under name that keeps log (an absolute
        path) as its log source, as a profile made in the wizard does, known
        by its file's name, and builds its database."""
        add_profile(self, name, profile)
        path = self.info("Configs/" + name)
        self.run("-rfcf", name, "-lsu", log, "-wtcf", path)
        with open(path) as f:
            text = re.sub(r"(?m)^\s*config_name .*\n", "", f.read())
        with open(path, "w") as f:
            f.write(text)
        self.run("-rfcf", name, "-cm", "cd")

    def start(self, *words, environment=None):
        """Starts the server (no words: the main job) with PATH and the given
        environment variables and waits until it answers."""
        self.output = open(os.path.join(self.folder, "server-output.txt"), "w")
        self.process = subprocess.Popen([self.program, *words], cwd=self.folder,
                                        stdout=self.output, stderr=subprocess.STDOUT,
                                        env={"PATH": "/usr/bin:/bin", **(environment or {})},
                                        start_new_session=True)
        deadline = time.time() + 120
        while time.time() < deadline:
            url_file = self.info("IPC/URL")
            if os.path.exists(url_file) and os.path.getsize(url_file) > 0:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                        return
                except OSError:
                    pass
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("the server did not start:\n" + self.server_output())

    def server_output(self):
        with open(os.path.join(self.folder, "server-output.txt")) as f:
            return f.read()

    def url(self, query=""):
        return "http://127.0.0.1:%d/%s" % (self.port, query)

    def get(self, query=""):
        """(status, body) of a plain GET."""
        return fetch(self.url(query))

    def stop(self):
        if self.process:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            self.process = None

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def shared_log(name):
    """The path of a log of the shared test data (beside the source tree, as
    CI lays it, or in the shared folder of the work place), or None."""
    for folder in (os.path.join(SOURCE_DIR, "..", "shared"), "/work/shared"):
        path = os.path.join(folder, "testdata", "logs", name)
        if os.path.exists(path):
            return os.path.abspath(path)
    return None


def add_profile(install, name, profile="combined"):
    """Copies an example profile under name, without building its database."""
    os.makedirs(install.info("Configs"), exist_ok=True)
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "profiles", profile), install.info("Configs/" + name))


def add_profile_with_log_source(install, name, log, profile="combined"):
    """Copies an example profile under name with log (an absolute path) as its
    log source, kept in the profile, without building its database."""
    add_profile(install, name, profile)
    path = install.info("Configs/" + name)
    install.run("-rfcf", name, "-lsu", log, "-wtcf", path)
    with open(path) as f:
        text = re.sub(r"(?m)^config_name .*$", lambda m: "config_name " + name, f.read())
    with open(path, "w") as f:
        f.write(text)
    return path


def set_admin_password(install, password):
    """Gives the installation an administrator password (before start())."""
    import hashlib
    with open(install.info("AdminPassword"), "w") as f:
        f.write(hashlib.md5(password.encode()).hexdigest())


def wait_for_new_page(driver, old, timeout=60):
    """Waits until the page whose root element is old has been replaced and
    the new one has loaded."""
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    def old_page_gone(_):
        # Chromium names a node of a replaced document in several ways
        # ("stale element", "does not belong to the document"): any refusal
        # to read the old page's root means the new page has replaced it.
        try:
            old.tag_name
            return False
        except WebDriverException:
            return True
    WebDriverWait(driver, timeout).until(old_page_gone)
    WebDriverWait(driver, timeout).until(
        lambda d: d.execute_script("return document.readyState") == "complete")


def choose_and_load(driver, menu_name, entry):
    """Chooses entry of a report page's menu (the Options or Sort menu, whose
    choice loads a page) and waits for the page it loads, which must be
    clean."""
    from selenium.webdriver.support.ui import Select
    menu = Select(driver.find_element("name", menu_name))
    old = driver.find_element("tag name", "html")
    menu.select_by_visible_text(entry)
    wait_for_new_page(driver, old)
    assert_page_clean(driver)


def click_and_load(driver, element, timeout=60):
    """Clicks an element that loads a new page (a link, a submit button) and
    waits until that page has replaced the old one: a click alone returns
    before the browser has even sent the request."""
    old = driver.find_element("tag name", "html")
    element.click()
    wait_for_new_page(driver, old, timeout)


def post_form(driver, action, fields):
    """Posts a form of fields (name to value) from the page shown to action,
    as a form of that page sends it (this browser's cookies go along), and
    waits for the answer to replace the page."""
    old = driver.find_element("tag name", "html")
    driver.execute_script("""
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = arguments[0];
        for (const [name, value] of Object.entries(arguments[1])) {
          const input = document.createElement('input');
          input.type = 'hidden';
          input.name = name;
          input.value = value;
          form.appendChild(input);
        }
        document.body.appendChild(form);
        form.submit();""", action, fields)
    wait_for_new_page(driver, old)


def choose_first_password(driver, token, password, button="finish"):
    """Fills the first-run page: the setup token and the password twice, then
    presses button ("finish", or "quickstart" to go on to Quick Start)."""
    driver.find_element("name", "setup_token").send_keys(token)
    driver.find_element("name", "password1").send_keys(password)
    driver.find_element("name", "password2").send_keys(password)
    click_and_load(driver, driver.find_elements("name", button)[0])


def quick_start_with_log(driver, install, log, password="secret"):
    """From an empty LogAnalysisInfo: the first-run page (setup token and
    password), then Quick Start with the path of log, its detected format
    taken as offered; leaves the browser on the next page (what to count)."""
    driver.get(install.url())
    with open(install.info("IPC/SetupToken")) as f:
        choose_first_password(driver, f.read().strip(), password, "quickstart")
    field = driver.find_element("css selector", "input[name^='treevar_logsource_pathname']")
    field.clear()
    field.send_keys(log)
    click_and_load(driver, driver.find_elements("name", "next")[0])
    selects = driver.find_elements("name", "lff")
    if selects and selects[0].tag_name == "select":
        click_and_load(driver, driver.find_elements("name", "next")[0])


def log_in(driver, install, password, query=""):
    """Opens query and logs in as the administrator through the login form it
    shows; the browser then holds the login's cookie."""
    from selenium.webdriver.common.by import By
    driver.get(install.url(query))
    driver.find_element(By.NAME, "cgionly_authentication_password").send_keys(password)
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_login"))


def browser():
    """A headless chromium under selenium, or exits 77 when one is missing."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("skipped: python3-selenium is not installed")
        sys.exit(SKIP)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(driver_path) or not shutil.which("chromium"):
        print("skipped: chromium or chromium-driver is not installed")
        sys.exit(SKIP)
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1280,1024"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.set_page_load_timeout(60)
    return driver


def console_errors(driver):
    """The browser console's error messages since the last call."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def broken_images(driver):
    """The src of every image of the page that did not load."""
    return driver.execute_script(
        "return Array.from(document.images)"
        ".filter(i => !(i.complete && i.naturalWidth > 0)).map(i => i.src);")


def assert_page_clean(driver, images=True):
    """Fails on a console error of the page, and (with images) on an image
    that did not load."""
    if images:
        missing = broken_images(driver)
        assert not missing, missing
    errors = console_errors(driver)
    assert not errors, errors


def sidebar_views(driver):
    """(name, href or None) of each view row of a report page's sidebar, start
    over left out; the current view has no link."""
    return driver.execute_script("""
        const rows = [];
        for (const cell of document.querySelectorAll('td[width="100%"][align="left"]')) {
          const a = cell.querySelector('a');
          rows.push([cell.innerText.replace(/\\u00a0/g, ' ').trim(), a ? a.href : null]);
        }
        return rows.slice(1);""")


def report_tables(driver):
    """The rows of each report table of the page, each a list of its cells'
    texts (a wrapped label joined again), empty trailing cells left out."""
    tables = driver.execute_script("""
        return Array.from(document.querySelectorAll('table[border="1"][bordercolor="#ffffff"]')).map(
          t => Array.from(t.rows).map(r => Array.from(r.cells).map(
            c => c.innerText.replace(/\\u00a0/g, ' ').replace(/\\n/g, '').trim())));""")
    for table in tables:
        for row in table:
            while row and row[-1] == "":
                row.pop()
    return tables


def label_column(table):
    """The label's column: the first headed one (row numbers, pie colours
    and check boxes have no heading)."""
    return next(at for at, cell in enumerate(table[0]) if cell)


def item_rows(table):
    """(label, the cells after it) of the numbered rows."""
    at = label_column(table)
    return [(row[at], row[at + 1:]) for row in table[1:] if row and row[0].isdigit()]


def totals_row(table):
    at = label_column(table)
    return next(row[at + 1:] for row in table if len(row) > at and row[at] == "Total")


def screenshot(driver, folder, name):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    driver.save_screenshot(path)
    return path


def broken_help_links(install, html):
    """The ?ho+ help links of a page's html (as the page wrote them) that do not
    answer 200 with a real help page (the "no such page" page answers 404)."""
    broken = []
    for link in sorted(set(re.findall(r'href="[^"?]*(\?ho\+[^"]*)"', html))):
        status, body = install.get(link.replace("&amp;", "&"))
        if status != 200 or "No such page" in body:
            broken.append("%s (%d)" % (link, status))
    return broken


def serve_page(address, page):
    """A web server on a free port of address whose every GET answers page
    (bytes); it runs until the test ends."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer((address, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def task_log(install):
    """The installation's TaskLog ("" before its first line)."""
    path = install.info("TaskLog")
    return open(path).read() if os.path.exists(path) else ""
