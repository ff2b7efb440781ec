"""The session views as a person meets them, against sessions counted here
from the log itself (page views of each host in time order, cut after 30
minutes idle, sessions over two hours left out, as the example profile
combined-sessions sets them).

Two page views of one visitor, with deep paths so that the page field holds
more items than the date/time field: entry pages, exit pages, time spent on
each page, the list of sessions and the single-page summary name the pages
(never dates) and their totals give the session; the static export of that
profile succeeds and shows the same rows. A real site's log: the entry and
exit pages and the time per page show the counts of the log's own sessions,
and the summary their number over the days the Overview covers.
The paths through the site, opened by clicking three nodes one below the
other: every level shown holds the counts of the sessions that followed its
path, and every node opened before stays open. Screenshots of each page go to
the screenshot folder."""

import collections
import datetime
import gzip
import os
import re
import subprocess
import sys

from brindle_browser import (BrindleInstall, SOURCE_DIR, assert_page_clean, browser, click_and_load,
                             is_page_view, item_rows, label_column, report_tables, screenshot, sidebar_views,
                             totals_row)

TIMEOUT, LONGEST = 1800, 7200
# A real site's log of the shared test data, beside the source tree or in its
# usual place.
REAL_LOG = next((path for path in (
    os.path.join(SOURCE_DIR, "..", "shared", "testdata", "logs", "apache-combined-ashioto-weblog.log.gz"),
    "/work/shared/testdata/logs/apache-combined-ashioto-weblog.log.gz") if os.path.exists(path)), None)

TWO_VIEWS = (
    '198.51.100.7 - - [11/Mar/2024:10:00:00 +0000] "GET /docs/guide/install/linux/debian.html HTTP/1.1" '
    '200 5120 "-" "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"\n'
    '198.51.100.7 - - [11/Mar/2024:10:02:30 +0000] "GET /blog/2024/03/spring/notes.html HTTP/1.1" '
    '200 2048 "-" "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"\n')
FIRST, SECOND = "/docs/guide/install/linux/debian.html", "/blog/2024/03/spring/notes.html"

LINE = re.compile(r'^(\S+) \S+ \S+ \[([^\]]+)\] "(?:\S+ )?(\S*)[^"]*" ')


def sessions_of_log(path):
    """The sessions of a combined log: lists of (seconds, page label)."""
    views = collections.defaultdict(list)
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", errors="replace") as log:
        for line in log:
            match = LINE.match(line)
            if not match:
                continue
            host, when, page = match.groups()
            if "?" in page:
                page = page[:page.index("?") + 1] + "(parameters)"
            if not is_page_view(page):
                continue
            moment = datetime.datetime.strptime(when.split()[0], "%d/%b/%Y:%H:%M:%S")
            seconds = (moment - datetime.datetime(1970, 1, 1)).total_seconds()
            views[host].append((seconds, page_label(page)))
    sessions = []
    for hits in views.values():
        hits.sort(key=lambda hit: hit[0])
        session = [hits[0]]
        for before, hit in zip(hits, hits[1:]):
            if hit[0] - before[0] > TIMEOUT:
                sessions.append(session)
                session = []
            session.append(hit)
        sessions.append(session)
    return [s for s in sessions if s[-1][0] - s[0][0] <= LONGEST]


def page_label(page):
    """A page as a report shows it: its %XX escapes decoded, as the log
    format's parser decodes them."""
    import urllib.parse
    page = urllib.parse.unquote(page)
    if page in ("", "-"):
        return "(empty)"
    return page + " (default page)" if page.endswith("/") else page


def duration(seconds):
    seconds = int(seconds)
    days = "%d days, " % (seconds // 86400) if seconds >= 86400 else ""
    return days + "%02d:%02d:%02d" % (seconds // 3600 % 24, seconds // 60 % 60, seconds % 60)


def time_per_page(sessions):
    """{page: [views followed by another, seconds until it]}."""
    timed = collections.defaultdict(lambda: [0, 0])
    for session in sessions:
        for hit, following in zip(session, session[1:]):
            timed[hit[1]][0] += 1
            timed[hit[1]][1] += following[0] - hit[0]
    return timed


def open_view(driver, views, name):
    driver.get(dict(views)[name])
    assert "Internal error" not in driver.page_source, (name, driver.find_element("tag name", "body").text)
    assert_page_clean(driver)


def check_two_views(driver, views, shots):
    """The tables of one session of two page views, 150 seconds apart."""
    expected = {
        "Entry pages": ([(FIRST, ["1"])], ["1"]),
        "Exit pages": ([(SECOND, ["1"])], ["1"]),
        # Total time, average time, sessions.
        "Time spent on each page": ([(FIRST, ["00:02:30", "00:02:30", "1"])], ["00:02:30", "-", "1"]),
    }
    for number, (name, (rows, totals)) in enumerate(expected.items()):
        open_view(driver, views, name)
        screenshot(driver, shots, "session_two_views_%d" % number)
        [table] = report_tables(driver)
        assert item_rows(table) == rows, (name, table)
        assert totals_row(table) == totals, (name, table)
    open_view(driver, views, "Sessions")
    [table] = report_tables(driver)
    [(label, cells)] = item_rows(table)
    assert label == "Session#0" and "198.51.100.7" in cells and "00:02:30" in cells, table
    # The summary's own entry and exit pages tables.
    open_view(driver, views, "Single-page summary")
    screenshot(driver, shots, "session_two_views_summary")
    tables = {table[0][label_column(table)]: table for table in report_tables(driver)}
    assert item_rows(tables["Entry pages"]) == [(FIRST, ["1"])], tables["Entry pages"]
    assert item_rows(tables["Exit pages"]) == [(SECOND, ["1"])], tables["Exit pages"]


def check_export(install, driver, profile, shots):
    """The static export ends well, and its entry pages name the page."""
    result = install.run("-rfcf", profile, "-cm", "ghf", check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    folder = install.info("Offline/" + profile)
    entry_pages = None
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".html"):
            continue
        with open(os.path.join(folder, name), errors="replace") as f:
            text = f.read()
        # The view of the entry pages alone, not the summary that holds them too.
        if "<b>Entry pages</b>" in text and "<b>Exit pages</b>" not in text:
            entry_pages = name
    assert entry_pages, os.listdir(folder)
    driver.get("file://" + os.path.join(folder, entry_pages))
    screenshot(driver, shots, "session_two_views_export")
    [table] = report_tables(driver)
    assert item_rows(table) == [(FIRST, ["1"])] and totals_row(table) == ["1"], table


def counted(counts, label):
    """The count of the page a row names; a long label is cut off with "..."."""
    if label.endswith("...") and label not in counts:
        [page] = [page for page in counts if page.startswith(label[:-3])]
        return counts[page]
    return counts[label]


def check_shown_counts(name, table, counts):
    """The rows shown are the largest counts, each its page's own; the rows
    cut off and the total hold the rest."""
    rows = item_rows(table)
    assert len(rows) >= 10, (name, table)
    shown = [int(cells[-1]) for _, cells in rows]
    assert shown == sorted(counts.values(), reverse=True)[:len(shown)], (name, shown)
    for label, cells in rows:
        assert counted(counts, label) == int(cells[-1]), (name, label, cells, counted(counts, label))
    assert totals_row(table)[-1] == str(sum(counts.values())), (name, table)


def check_real_log(driver, views, sessions, shots):
    entries = collections.Counter(s[0][1] for s in sessions)
    exits = collections.Counter(s[-1][1] for s in sessions)
    timed = time_per_page(sessions)
    for number, (name, counts) in enumerate((("Entry pages", entries), ("Exit pages", exits))):
        open_view(driver, views, name)
        screenshot(driver, shots, "session_real_log_%d" % number)
        [table] = report_tables(driver)
        check_shown_counts(name, table, counts)
    open_view(driver, views, "Time spent on each page")
    screenshot(driver, shots, "session_real_log_time")
    [table] = report_tables(driver)
    # Rows by total time, largest first; each with its page's views and time.
    rows = item_rows(table)
    assert len(rows) >= 10, table
    longest = sorted((seconds for _, seconds in timed.values()), reverse=True)
    assert [cells[0] for _, cells in rows] == [duration(seconds) for seconds in longest[:len(rows)]], rows
    for label, cells in rows:
        page_views, seconds = counted(timed, label)
        assert cells[0] == duration(seconds) and cells[-1] == str(page_views), (label, cells, page_views, seconds)
    totals = totals_row(table)
    assert totals[0] == duration(sum(seconds for _, seconds in timed.values())), table
    assert totals[-1] == str(sum(views for views, _ in timed.values())), table
    open_view(driver, views, "Sessions (summary)")
    screenshot(driver, shots, "session_real_log_summary")
    body = driver.find_element("tag name", "body").text
    assert re.search(r"Total sessions:\s+%d\n" % len(sessions), body), body
    # The summary covers the days the Overview covers.
    days = re.search(r"Total days covered:\s+(\d+)\n", body)
    # From the summary's own sidebar: the list read on the Overview has no link to it.
    open_view(driver, sidebar_views(driver), "Overview")
    overview = driver.find_element("tag name", "body").text
    assert days and re.search(r"Total days covered:\s+%s\n" % days.group(1), overview), (days, overview)


def path_nodes(driver):
    """Each node of the paths tree in page order: (depth, count, label,
    arrow link or None). The depth is the node's table nesting."""
    return driver.execute_script("""
        const nodes = [];
        for (const row of document.querySelectorAll('tr')) {
          const cells = Array.from(row.cells);
          if (cells.length < 6) continue;
          const arrow = cells[2].querySelector('img');
          if (!arrow || !/arrow(plus|minus|noexp)\\.gif/.test(arrow.src)) continue;
          let depth = 0;
          for (let at = row.parentElement; at; at = at.parentElement) if (at.tagName === 'TABLE') depth++;
          const link = cells[2].querySelector('a');
          nodes.push([depth, parseInt(cells[3].innerText), cells[5].innerText.replace(/\\u00a0/g, ' ').trim(),
                      link ? link.href : null]);
        }
        return nodes;""")


def next_counts(sessions, path):
    """The labels the tree shows below path, with their sessions."""
    counts = collections.Counter()
    prefix = "entered at " if not path else "then visited "
    for session in sessions:
        pages = [page for _, page in session]
        if pages[:len(path)] != path:
            continue
        counts[prefix + pages[len(path)] if len(pages) > len(path) else "then exited the site"] += 1
    return counts


def check_level(nodes, depth, counts, where):
    """The nodes at depth under one parent: the largest counts, at most ten,
    each its own page's; the rest as the more-lines note."""
    level = [(count, label) for d, count, label, _ in nodes if d == depth]
    assert level, (where, nodes)
    assert len(level) == min(10, len(counts)), (where, level, counts)
    for count, label in level:
        assert counts[label] == count, (where, label, count, counts[label])
    assert [c for c, _ in level] == sorted(counts.values(), reverse=True)[:len(level)], (where, level)


def check_paths(driver, views, sessions, shots):
    open_view(driver, views, "Paths through the site")
    body = driver.find_element("tag name", "body").text
    assert "%d sessions entered the site" % len(sessions) in body, body
    nodes = path_nodes(driver)
    path, depths = [], [min(depth for depth, _, _, _ in nodes)]
    check_level(nodes, depths[0], next_counts(sessions, []), "the entry pages")
    for step in range(3):
        # The node of the most sessions that go on below the deepest level.
        counts = next_counts(sessions, path)
        label = max((count, label) for label, count in counts.items() if label != "then exited the site")[1]
        [node] = [n for n in nodes if n[0] == depths[-1] and n[2] == label]
        assert node[3] and "addtoesp" in node[3], node
        [link] = [a for a in driver.find_elements("tag name", "a") if a.get_attribute("href") == node[3]]
        click_and_load(driver, link)
        screenshot(driver, shots, "session_paths_%d" % (step + 1))
        path.append(label.split(" ", 2)[2])
        nodes = path_nodes(driver)
        deeper = [depth for depth, _, _, _ in nodes if depth > depths[-1]]
        assert deeper, ("nothing opened below", path)
        depths.append(min(deeper))
        # Every level opened so far is still open, each with its own counts.
        for level, depth in enumerate(depths):
            check_level(nodes, depth, next_counts(sessions, path[:level]), "below %s" % path[:level])


def main(binary, shots):
    shots = os.path.join(shots, "session_views")
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        two = install.info("two.log")
        with open(two, "w") as f:
            f.write(TWO_VIEWS)
        install.build_profile("two", two, profile="combined-sessions")
        generated = install.info("sessions.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_session_log.py"),
                        "--visitors", "400", "--seed", "5", "-o", generated], check=True)
        install.build_profile("paths", generated, profile="combined-sessions")
        real = REAL_LOG is not None
        if real:
            install.build_profile("real", REAL_LOG, profile="combined-sessions")
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+two"))
            check_two_views(driver, sidebar_views(driver), shots)
            check_export(install, driver, "two", shots)
            driver.get(install.url("?view+paths"))
            check_paths(driver, sidebar_views(driver), sessions_of_log(generated), shots)
            if real:
                driver.get(install.url("?view+real"))
                check_real_log(driver, sidebar_views(driver), sessions_of_log(REAL_LOG), shots)
            else:
                print("the shared real logs are missing: the real log's part is left out")
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
