"""What a CGI installation under Debian's lighttpd answers to single requests,
checked over HTTP on 127.0.0.1 (tests/browser/cgi_install.py installs it with
the README's commands): the login's cookies belong to the script's folder and
are Secure over HTTPS; a client's mistakes get the status the built-in server
gives them; the language files are no programs; a build started from a page
outlives a web-server time-out shorter than itself, since its progress keeps
the response moving; an export to files says where it went and how to
publish it; a database built as root names the lock file, its owner and the
web server's user instead of failing blindly."""

import hashlib
import html.parser
import http.cookiejar
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from cgi_install import CgiInstall, require_lighttpd, server_user_name

PASSWORD = "secret"


class Forms(html.parser.HTMLParser):
    """The fields of each form of a page, by the form's name."""

    def __init__(self):
        super().__init__()
        self.forms, self.current = {}, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.current = self.forms.setdefault(attrs.get("name") or "form%d" % len(self.forms), [])
        elif tag == "input" and self.current is not None and attrs.get("name") and \
                attrs.get("type") not in ("submit", "checkbox", "radio"):
            self.current.append((attrs["name"], attrs.get("value") or ""))

    def handle_endtag(self, tag):
        if tag == "form":
            self.current = None


class Client:
    """A browser's requests: its cookies, the Origin of the server's pages."""

    def __init__(self, install):
        self.install = install
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))

    def send(self, query="", fields=None, body=None):
        """(status, headers, text) of a GET, or of a POST of fields (or of
        raw body bytes)."""
        headers = {"Origin": self.install.origin(), "Referer": self.install.url()}
        data = body if body is not None else (urllib.parse.urlencode(fields).encode() if fields else None)
        request = urllib.request.Request(self.install.url(query), data=data, headers=headers)
        try:
            with self.opener.open(request, timeout=600) as answer:
                return answer.status, answer.headers, answer.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode("utf-8", "replace")

    def log_in(self):
        return self.send("", [("cgionly_authentication_username", "default_admin"),
                              ("cgionly_authentication_password", PASSWORD),
                              ("cgionly_login", "Log In")])


def prepared(install, log_lines=3000, preferences=()):
    """An installation with its administrator password, the pictures' folder
    chosen, and the profile "combined" reading a generated log (not built)."""
    install.start()
    # The first request makes LogAnalysisInfo; over HTTPS, where the program
    # cannot ask the web server whether it serves the folder, the
    # administrator confirms it first.
    status, page = install.get()
    if status == 403 and "NotServedConfirmed" in page:
        install.confirm_not_served()
        install.get()
    with open(install.info("AdminPassword"), "w") as f:
        f.write(hashlib.md5(PASSWORD.encode()).hexdigest())
    pictures = os.path.join(install.document_root, "brindle")
    os.makedirs(pictures, exist_ok=True)
    install.set_preference("statistics_server_directory", pictures + "/")
    install.set_preference("statistics_server_url", install.origin() + "/brindle/")
    for name, value in preferences:
        install.set_preference(name, value)
    log = os.path.join(install.top, "logs", "access.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    os.chmod(os.path.dirname(log), 0o755)
    subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "..", "..", "scripts",
                                                 "make_sample_log.py"), "--lines", str(log_lines), "-o", log],
                   check=True)
    os.chmod(log, 0o644)
    os.makedirs(install.info("Configs"), exist_ok=True)
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "profiles", "combined")) as f:
        profile = f.read()
    with open(install.info("Configs/combined"), "w") as f:
        f.write(profile + '\nlog_source_url "%s"\n' % log)
    install.give_to_server_user(install.info())
    install.give_to_server_user(install.document_root)
    return log


def check_cookies(binary):
    """The login cookies: the script's folder, HttpOnly and SameSite as under
    the built-in server, Secure only when the request came over HTTPS."""
    for environment, secure in (({}, False), ({"HTTPS": "on"}, True)):
        with CgiInstall(binary, environment=environment) as install:
            prepared(install)
            status, headers, page = Client(install).log_in()
            cookies = headers.get_all("Set-Cookie") or []
            assert status == 200 and cookies, (status, headers, page[:1000])
            for cookie in cookies:
                attributes = [a.strip() for a in cookie.split(";")[1:]]
                assert "path=/cgi-bin/brindle/" in attributes, cookie
                assert "HttpOnly" in attributes and "SameSite=Strict" in attributes, cookie
                assert ("Secure" in attributes) == secure, (environment, cookie)
    print("cookies: the script's folder, Secure over HTTPS")


def check_client_mistakes(binary):
    """A view that does not exist is 404 and a body over the limit 413, as
    under the built-in server; the language files written are no programs."""
    with CgiInstall(binary) as install:
        prepared(install)
        install.run("-rfcf", "combined", "-cm", "cd")
        client = Client(install)
        cases = [
            ("?rfcf+combined+cm+vs+asv+999", None, 404),
            ("", b"a=" + b"x" * (10 * 1024 * 1024 + 1), 413),
            ("?rfcf+combined+cm+vs+asv+0", None, 200),
        ]
        for query, body, expected in cases:
            status, _, page = client.send(query, body=body)
            assert status == expected, (query, len(body or b""), status, page[:1500])
        languages = install.info("Languages")
        modes = {name: stat.S_IMODE(os.stat(os.path.join(languages, name)).st_mode)
                 for name in os.listdir(languages)}
        assert modes and all(mode & 0o111 == 0 for mode in modes.values()), modes
    print("client mistakes: 404 and 413; language files without execute bits")


def menu_choice(client, profile, choice):
    """Posts the profile page's menu form with choice, as its link does."""
    status, _, page = client.send("?open+" + profile)
    assert status == 200, (status, page[:2000])
    parser = Forms()
    parser.feed(page)
    form = dict(parser.forms["menuForm"])
    form["cgionly_configmenuoption"] = choice
    form["cgionly_scriptsubmit"] = "true"
    return client.send("", list(form.items()))


def progress_lines(page):
    """The progress fragments written into a page: a percentage, or "." for a
    step of unknown length."""
    return re.findall(r"<font size=-2 color=#000000>(\d+%|\.)</font>", page)


TIME_OUT = 3


def check_long_actions_outlive_time_out(binary):
    """lighttpd ends a CGI program that sends nothing for TIME_OUT seconds.
    A build started from a report link, an update and an export started from
    the profile's page each run several times that long on a log made large
    enough here, with the installation's progress display (every second
    here); their progress lines keep the response moving, and each page ends
    with its result."""
    preferences = [("progress_page_interval", "1"), ("trusted_hosts", "127.0.0.1")]
    with CgiInstall(binary, cgi_limits={"read-timeout": TIME_OUT}) as install:
        log = prepared(install, log_lines=100000, preferences=preferences)
        # How long one copy of the log takes to build here decides how many
        # copies make a build of four time-outs.
        started = time.monotonic()
        install.run("-rfcf", "combined", "-cm", "cd")
        once = time.monotonic() - started
        shutil.rmtree(install.info("Databases/combined"))
        copies = min(60, max(2, int(4 * TIME_OUT / max(once, 0.05)) + 1))
        with open(log) as f:
            text = f.read()
        client = Client(install)
        # A build faster than the estimate (a machine that got less busy)
        # proves nothing: the log grows and the database is built again,
        # until a build outlives the time-out by a few progress lines. A
        # machine that was very busy when the estimate was made (the first
        # minutes of a whole suite) may need several rounds; a round under
        # the time-out costs at most that. A page the server cut off ends
        # the rounds: that is the fault this looks for.
        for _ in range(8):
            with open(log, "w") as f:
                for _ in range(copies):
                    f.write(text)
            started = time.monotonic()
            status, _, page = client.send("?view+combined")
            took = time.monotonic() - started
            assert status == 200, (status, page[-2000:], install.server_log()[-2000:])
            outlived = took > TIME_OUT and len(progress_lines(page)) >= 3
            if outlived or "Total hits" not in page:
                break
            shutil.rmtree(install.info("Databases/combined"))
            copies *= 2
        assert outlived and "Total hits" in page, (
            took, progress_lines(page), page[-3000:])
        assert os.path.exists(install.info("Databases/combined/config"))
        with open(log, "a") as f:
            for _ in range(copies):
                f.write(text)
        client.log_in()
        # An update or export that runs longer than the time-out lives on its
        # progress lines (this database's export writes few pages: it seldom
        # takes that long).
        for choice, result in (("updatedb", "log entries added"), ("generatehtml", "Generated static report pages")):
            started = time.monotonic()
            status, _, page = menu_choice(client, "combined", choice)
            took = time.monotonic() - started
            assert status == 200 and result in page, (choice, status, page[-3000:])
            assert took < TIME_OUT or progress_lines(page), (choice, took, page[-3000:])
    print("a build, an update and an export of %d copies of the log outlived a %d-second time-out" % (
        copies, TIME_OUT))


def check_export_says_where(binary):
    """Generate HTML Files from the profile's page: the page names the folder
    it wrote and the option that publishes the pages, with the pictures'
    folder as the place."""
    with CgiInstall(binary) as install:
        prepared(install)
        install.run("-rfcf", "combined", "-cm", "cd")
        client = Client(install)
        client.log_in()
        status, _, page = menu_choice(client, "combined", "generatehtml")
        assert status == 200, (status, page[:3000])
        offline = install.info("Offline/combined/")
        assert os.path.exists(offline + "index.html")
        text = html.unescape(re.sub(r"<[^>]+>", "", page))
        text = re.sub(r"\s+", " ", text)
        assert offline in text and "generate_html_to_directory" in text, text[-3000:]
        assert os.path.join(install.document_root, "brindle", "combined") in text, text[:3000]
    print("export: the page names the folder and the option that publishes it")


# Each entry of the profile page's menu that posts its form, and a text of
# the page it leads to under the built-in server. (Send a Report by E-mail
# mails at once: browser.end_to_end sends one to a real mail server.)
CONFIGURATION_PAGE_ACTIONS = [
    ("updatedb", 200, "log entries added"),
    ("rebuilddb", 200, 'name="password"'),  # the erase confirmation first
    # The example profile sets no expiry: the page says where to set it.
    ("expiredatabase", 409, "Expire database data"),
    ("addlogdata", 200, 'name="i" value="addlogdata"'),
    ("generatehtml", 200, "Generated static report pages"),
    ("databaseinfo", 200, "Database Information"),
    ("saveas", 200, "Profile Name"),
]


def check_configuration_page_actions(binary):
    """Every entry of the profile page's menu answers under CGI with its
    page, as under the built-in server, never an internal error."""
    with CgiInstall(binary) as install:
        prepared(install)
        install.run("-rfcf", "combined", "-cm", "cd")
        client = Client(install)
        client.log_in()
        for choice, expected, shows in CONFIGURATION_PAGE_ACTIONS:
            status, _, page = menu_choice(client, "combined", choice)
            assert status == expected and shows in page, (
                choice, status, re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", page))[-2000:])
    print("configuration page: %d actions answered with their pages" % len(CONFIGURATION_PAGE_ACTIONS))


def check_database_of_another_user(binary):
    """A database built as root: the web server's view names the lock file,
    its owner and the user the web server runs as."""
    if os.getuid() != 0:
        print("database of another user: skipped (needs root to build as another user)")
        return
    with CgiInstall(binary) as install:
        prepared(install)
        install.run("-rfcf", "combined", "-cm", "cd", as_root=True)
        status, _, page = Client(install).send("?rfcf+combined+cm+vs+asv+0")
        text = html.unescape(re.sub(r"<[^>]+>", "", page))
        assert status == 500, (status, text[:2000])
        lock_files = re.escape(install.info("Databases/combined/"))
        assert re.search(r"lock file %s\S+ cannot be opened: it belongs to root" % lock_files, text), \
            text[:3000]
        assert "runs as %s" % server_user_name() in text, text[:3000]
    print("database of another user: the lock file, its owner and the web server's user named")


def main(binary, shots):
    require_lighttpd()
    os.makedirs(shots, exist_ok=True)
    check_cookies(binary)
    check_client_mistakes(binary)
    check_export_says_where(binary)
    check_configuration_page_actions(binary)
    check_database_of_another_user(binary)
    check_long_actions_outlive_time_out(binary)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
