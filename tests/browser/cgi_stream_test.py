"""What a browser receives while a long action runs behind Debian's lighttpd
and apache2, installed with the README's commands and example configurations
(tests/browser/cgi_install.py), with the installation's progress display
(every five seconds) and a browser's Accept-Encoding: the first progress of a
build arrives while the build is still running; an error after the progress
began ends that page with the error inside it, under its one header; and a
view that waits for another run's build of its database lives through a
web-server time-out shorter than that build, and then shows the database.

The profile reads its log from a command that reads a named pipe the test
writes: the build cannot end before the test closes the pipe, so "still
running" is a fact of the test, not a guess from a clock."""

import http.client
import os
import re
import subprocess
import sys
import threading
import zlib

from cgi_install import ApacheInstall, CgiInstall, require_web_servers
from cgi_requests_test import prepared, progress_lines

# A hung test ends after this long; no verdict depends on it.
BOUND_SECONDS = 300
# The web server's time-out of the waiting view: above the five seconds
# between two progress lines, as the README says, and below the build.
TIME_OUT = 7
BROWSER_HEADERS = {"Accept-Encoding": "gzip, deflate, br", "Accept": "text/html"}


def install_with_time_out(install_class, binary, time_out=None):
    """The installation; with time_out, the web server ends a CGI program
    that writes nothing for that many seconds (Apache's Timeout, lighttpd's
    cgi.limits read-timeout)."""
    if install_class is CgiInstall:
        return CgiInstall(binary, cgi_limits={"read-timeout": time_out} if time_out else None)
    install = ApacheInstall(binary)
    if time_out:
        path = os.path.join(install.conf, "apache2.conf")
        with open(path) as f:
            text = f.read()
        text, count = re.subn(r"(?m)^Timeout \d+$", "Timeout %d" % time_out, text)
        assert count == 1, "Debian's apache2.conf names no Timeout"
        with open(path, "w") as f:
            f.write(text)
    return install


class Feed:
    """The profile "combined" reading its log from `cat PIPE`; a thread
    writes the lines of a sample log into the pipe, over and over, until
    stopped (or until the bound ends a hung test), then closes it, which
    ends the log."""

    def __init__(self, install):
        log = prepared(install, log_lines=20000, preferences=[("trusted_hosts", "127.0.0.1")])
        with open(log) as f:
            self.lines = f.read().splitlines(keepends=True)
        self.pipe = os.path.join(install.top, "logs", "pipe")
        os.mkfifo(self.pipe)
        os.chmod(self.pipe, 0o666)
        profile = install.info("Configs/combined")
        with open(profile) as f:
            text = f.read()
        with open(profile, "w") as f:
            f.write(text.replace('log_source_url "%s"' % log, 'log_source_url "`cat %s`"' % self.pipe))
        self.stopping = threading.Event()
        self.reading = threading.Event()  # the build opened the pipe
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    def write(self):
        # A steady trickle (about 10,000 lines a second) keeps the build
        # reading, and so showing its progress, without making a large log.
        with open(self.pipe, "w") as pipe:  # waits for the build's cat
            self.reading.set()
            at = 0
            while not self.stopping.is_set():
                pipe.write("".join(self.lines[at:at + 500]))
                pipe.flush()
                at = at + 500 if at + 500 < len(self.lines) else 0
                self.stopping.wait(0.05)
        self.closed.set()

    def stop(self):
        self.stopping.set()
        assert self.closed.wait(BOUND_SECONDS), "the build stopped reading its log"

    def bound(self):
        """Closes the pipe after the bound: a hung test ends."""
        timer = threading.Timer(BOUND_SECONDS, self.stopping.set)
        timer.daemon = True
        timer.start()


class StreamedPage:
    """A page read as a browser reads it, piece by piece as it arrives,
    decompressed when the web server compressed it."""

    def __init__(self, install, query):
        connection = http.client.HTTPConnection("127.0.0.1", install.port, timeout=2 * BOUND_SECONDS)
        connection.request("GET", install.script_url + query, headers=BROWSER_HEADERS)
        self.answer = connection.getresponse()
        self.status = self.answer.status
        self.headers = self.answer.headers
        gzip = (self.answer.getheader("Content-Encoding") or "").lower() == "gzip"
        self.inflater = zlib.decompressobj(16 + zlib.MAX_WBITS) if gzip else None
        self.text = ""
        self.ended = False

    def read_piece(self):
        piece = self.answer.read1(65536)
        if not piece:
            self.ended = True
            return
        if self.inflater:
            piece = self.inflater.decompress(piece)
        self.text += piece.decode("utf-8", "replace")

    def read_until(self, condition):
        """Reads until condition(text) holds; False when the page ended first."""
        while not condition(self.text):
            if self.ended:
                return False
            self.read_piece()
        return True

    def read_to_end(self):
        self.read_until(lambda text: False)
        return self.text


def text_of(page):
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", page))


def first_progress_while_building(install, feed, query):
    """Asks for query, whose page builds the database first, and reads it
    until its first progress line, which must come while the build still
    reads its log; then lets the build end. The page, read to its end."""
    feed.bound()
    page = StreamedPage(install, query)
    assert page.status == 200, (page.status, page.read_to_end()[:2000])
    arrived = page.read_until(progress_lines)
    assert arrived and not feed.closed.is_set(), (
        "%s: no progress arrived while the build ran (%s, %s)" % (
            install.SERVER, page.headers.get("Content-Encoding"), page.headers.get("Content-Length")),
        text_of(page.text)[-1000:])
    feed.stop()
    return page.read_to_end()


def check_progress_arrives(install_class, binary):
    """A view that builds its database: the first progress line is read
    while the build runs, and the page ends with the report."""
    with install_with_time_out(install_class, binary) as install:
        feed = Feed(install)
        page = first_progress_while_building(install, feed, "?view+combined")
        assert "Total hits" in page, text_of(page)[-3000:]
    print("%s: the first progress arrived while the build ran, compressed or not" % install.SERVER)


def check_error_after_progress(install_class, binary):
    """A view whose build ran and wrote its progress, and which then fails
    (there is no such view): the error ends the page begun, inside it; no
    second header or document follows."""
    with install_with_time_out(install_class, binary) as install:
        feed = Feed(install)
        page = first_progress_while_building(install, feed, "?rfcf+combined+cm+vs+asv+999")
        headers_in_body = re.findall(r"(?mi)^(?:Status|Content-type): .*$", page)
        assert page.count("<html") == 1 and not headers_in_body, (headers_in_body, text_of(page)[-3000:])
        message = page.find("There is no view number 999")
        assert message > page.rfind("<font size=-2 color=#000000>") > 0, text_of(page)[-3000:]
        assert page.rstrip().endswith("</html>"), page[-500:]
    print("%s: an error after the progress ends the page, inside it" % install.SERVER)


def check_waiting_view_outlives_time_out(install_class, binary):
    """A command-line build holds the database (it reads the pipe); a view
    of the profile waits for it under a web-server time-out shorter than the
    wait, writing that it waits, and shows the database that build made."""
    with install_with_time_out(install_class, binary, TIME_OUT) as install:
        feed = Feed(install)
        build = subprocess.Popen(install.as_server_user([install.program, "-rfcf", "combined", "-cm", "cd"]),
                                 cwd=install.folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, env={"PATH": "/usr/bin:/bin"})
        feed.bound()
        # The build reads the pipe: it holds the database's locks.
        assert feed.reading.wait(BOUND_SECONDS), build.communicate()[0]
        page = StreamedPage(install, "?view+combined")
        # Three lines of its progress, each at least five seconds after the
        # one before: the view has waited longer than the time-out.
        assert page.status == 200, (page.status, page.read_to_end()[:2000])
        assert page.read_until(lambda text: len(progress_lines(text)) >= 3), text_of(page.text)[-2000:]
        assert "Waiting for another run on this database" in page.text, text_of(page.text)[-2000:]
        assert build.poll() is None, build.communicate()[0]
        feed.stop()
        output = build.communicate(timeout=BOUND_SECONDS)[0]
        assert build.returncode == 0, output
        text = page.read_to_end()
        assert "Total hits" in text, text_of(text)[-3000:]
    print("%s: a view waited for a build through a %d-second time-out" % (install.SERVER, TIME_OUT))


def main(binary, shots):
    require_web_servers()
    for install_class in (CgiInstall, ApacheInstall):
        check_progress_arrives(install_class, binary)
        check_error_after_progress(install_class, binary)
        check_waiting_view_outlives_time_out(install_class, binary)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
