#!/usr/bin/env python3
"""How long the administrator waits for a save of a profile's options page
that changes one row (not part of CTest: a benchmark, no timed assertion).

Workload: the example profile combined (28 log filters) in a fresh
LogAnalysisInfo, served by the program (build/brindle, no arguments) on a
free loopback port with use_progress_bar false and 127.0.0.1 trusted as the
administrator. Each page is opened as a browser opens it, its rows expanded
("expand every ..."), and saved with every field the page holds, as a browser
posts it (token and Origin), one row's value changed each time:
  - the Log Filters page (about 450 fields): a filter's value;
  - the Database Fields page (the same tree editor): a field's number of
    bottom levels left out;
  - the Database Params page (options, no rows): a cache size.
Phase 1: R saves of each page in turn, one client. Phase 2: P clients save
the filters page at once, each its own filter, R times each.
Prints each phase's median and largest time per save (the whole request,
as urllib sees it), the fields posted per save, and the load average before
and after (the machine may be shared).
Usage: python3 bench/options_save.py [-b BRINDLE] [-r R] [-p P]"""

import argparse
import html.parser
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class FormFields(html.parser.HTMLParser):
    """The fields a browser posts from the page's options form: inputs with
    their values (check boxes and radio buttons when checked, no image or
    submit buttons), each select's chosen option (its value, else its text;
    the first when none is chosen), textareas."""

    def __init__(self):
        super().__init__()
        self.fields = []
        self.select = None  # name, options [(value, chosen)]
        self.option = None  # [value or None, text, chosen]
        self.textarea = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "input":
            kind = (a.get("type") or "text").lower()
            if kind in ("image", "submit", "button", "reset") or "name" not in a:
                return
            if kind in ("checkbox", "radio") and "checked" not in a:
                return
            self.fields.append([a["name"], a.get("value") or ("on" if kind == "checkbox" else "")])
        elif tag == "select" and "name" in a:
            self.select = (a["name"], [])
        elif tag == "option" and self.select is not None:
            self.end_option()
            self.option = [a.get("value"), "", "selected" in a]
        elif tag == "textarea" and "name" in a:
            self.textarea = [a["name"], ""]

    def handle_data(self, data):
        if self.option is not None:
            self.option[1] += data
        elif self.textarea is not None:
            self.textarea[1] += data

    def end_option(self):
        if self.option is None:
            return
        value, text, chosen = self.option
        self.select[1].append((value if value is not None else " ".join(text.split()), chosen))
        self.option = None

    def handle_endtag(self, tag):
        if tag == "option" and self.select is not None:
            self.end_option()
        elif tag == "select" and self.select is not None:
            self.end_option()
            name, options = self.select
            chosen = [value for value, selected in options if selected]
            if chosen or options:
                self.fields.append([name, (chosen or [options[0][0]])[-1]])
            self.select = None
        elif tag == "textarea" and self.textarea is not None:
            self.fields.append(self.textarea)
            self.textarea = None


class Server:
    def __init__(self, brindle):
        self.folder = tempfile.mkdtemp(prefix="brindle-options-save-")
        os.symlink(brindle, os.path.join(self.folder, "brindle"))
        subprocess.run(["./brindle", "-ho", "cm"], cwd=self.folder, capture_output=True)
        info = os.path.join(self.folder, "LogAnalysisInfo")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        path = os.path.join(info, "DefaultConfig")
        with open(path) as f:
            text = f.read()
        for name, value in (("web_server_port", str(self.port)), ("use_progress_bar", "false"),
                            ("trusted_hosts", "127.0.0.1"), ("server_hostname", "127.0.0.1")):
            lines = text.splitlines(True)
            for at, line in enumerate(lines):
                if line.strip().startswith(name + " "):
                    indent = line[:len(line) - len(line.lstrip())]
                    lines[at] = '%s%s "%s"\n' % (indent, name, value)
            text = "".join(lines)
        with open(path, "w") as f:
            f.write(text)
        with open(os.path.join(info, "AdminPassword"), "w") as f:
            f.write("0123456789abcdef0123456789abcdef")
        os.makedirs(os.path.join(info, "Configs"), exist_ok=True)
        shutil.copy(os.path.join(ROOT, "examples", "profiles", "combined"),
                    os.path.join(info, "Configs", "sample"))
        self.process = subprocess.Popen(["./brindle"], cwd=self.folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        url_file = os.path.join(info, "IPC", "URL")
        for _ in range(1200):
            if os.path.exists(url_file) and os.path.getsize(url_file) > 0:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return
                except OSError:
                    pass
            time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def url(self, query):
        return "http://127.0.0.1:%d/%s" % (self.port, query)

    def get(self, query):
        with urllib.request.urlopen(self.url(query), timeout=300) as answer:
            return answer.read().decode("utf-8", "replace")

    def post(self, fields):
        body = urllib.parse.urlencode([tuple(field) for field in fields]).encode()
        request = urllib.request.Request(
            self.url("brindle?editoptions+sample"), data=body,
            headers={"Origin": "http://127.0.0.1:%d" % self.port,
                     "Content-Type": "application/x-www-form-urlencoded"})
        started = time.perf_counter()
        with urllib.request.urlopen(request, timeout=300) as answer:
            page = answer.read().decode("utf-8", "replace")
        return time.perf_counter() - started, page

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def form_of(page):
    parser = FormFields()
    parser.feed(page)
    return parser.fields


def expanded_form(server, category, expand_all):
    """The fields of the category's page, its rows all expanded."""
    fields = form_of(server.get("?editoptions+sample+" + category))
    if expand_all:
        _, page = server.post(fields + [[expand_all + ".x", "1"], [expand_all + ".y", "1"]])
        fields = form_of(page)
    return fields


def saves(server, category, expand_all, changed, values, runs, alone=True):
    """Times of runs saves of the category's expanded page (opened afresh
    before each, untimed), the field named changed set to the next of values
    each time ("{}" in one stands for the field's value as first shown), and
    the number of fields posted. After each save the page must show the value
    saved and (alone: no other client saves meanwhile) every other row as
    posted."""
    fields = expanded_form(server, category, expand_all)
    shown = next(value for name, value in fields if name == changed)
    values = [value.replace("{}", shown) for value in values]
    times = []
    for run in range(runs):
        if run:
            fields = expanded_form(server, category, expand_all)
        posted = [[name, values[run % len(values)] if name == changed else value]
                  for name, value in fields]
        assert any(name == changed for name, _ in posted), changed
        took, page = server.post(posted + [["cgionly_save", "Save"]])
        assert "cgionly_form_token" in page and "ERROR" not in page, page[:2000]
        # The save stored what the page showed: the keywords, not emptied.
        again = dict(expanded_form(server, category, expand_all))
        assert again[changed] == values[run % len(values)], (changed, again.get(changed))
        assert not alone or all(again.get(name) == value for name, value in posted
                                if name.startswith("treevar_") and name != changed), changed
        times.append(took)
    return times, len(fields)


def line(label, times, fields):
    print("%-34s median %6.3f s  largest %6.3f s  (%d saves, %d fields)" % (
        label, statistics.median(times), max(times), len(times), fields))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-b", default=os.path.join(ROOT, "build", "brindle"))
    parser.add_argument("-r", type=int, default=20)
    parser.add_argument("-p", type=int, default=8)
    options = parser.parse_args()
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    server = Server(os.path.abspath(options.b))
    try:
        pages = [
            ("Log Filters page", "filter", "expand every log filter",
             "treevar_logfilter_rightExpressionValue_3", ["{} ", "{}"]),
            ("Database Fields page", "database_fields", "expand every database field",
             "treevar_dbfield_suppressBottom_1", ["2", "{}"]),
            ("Database Params page", "database", None, "drcs", ["6000", "{}"]),
        ]
        print("one client:")
        for label, category, expand_all, changed, values in pages:
            line(label, *saves(server, category, expand_all, changed, values, options.r))

        print("%d clients at once, each saving its own filter:" % options.p)
        results = [([], 0)] * options.p

        def client(at):
            name = "treevar_logfilter_rightExpressionValue_%d" % (at % 28)
            results[at] = saves(server, "filter", "expand every log filter", name, ["{} ", "{}"],
                                options.r, alone=False)

        threads = [threading.Thread(target=client, args=(at,)) for at in range(options.p)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        line("Log Filters page, each client", [t for times, _ in results for t in times],
             max(fields for _, fields in results))
    finally:
        server.close()
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
