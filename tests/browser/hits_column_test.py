"""A column a reader shows stays shown. On a profile built from a generated
combined log (it counts hits, page views and bytes, and keeps a visitor id
for its sessions but counts no visitors), the Top pages view's sort menu
offers the orders of the counted columns only, and "show hits column" is
chosen in its Options menu; then every control of the page is used in turn,
each from the page the one before it left: the sort menu's "by hits", more,
fewer, 10 and all rows, another view of the sidebar, and the export of the
shown rows (as the administrator, whose control it is). Each page still has
its Hits column, "by hits" orders the rows by the numbers shown under Hits,
and the exported text has the column. The other view is Top file types,
whose "(no type)" (pages without an extension, the folders among them) is a
row as any other type. The Hits counts are compared with a count of the
log's lines."""

import collections
import csv
import io
import re
import subprocess
import sys
import urllib.request

from brindle_browser import (BrindleInstall, assert_page_clean, browser, choose_and_load,
                             click_and_load, log_in, report_tables, screenshot, set_admin_password,
                             sidebar_views)

PASSWORD = "hits-column-secret"
LINE = re.compile(r'^\S+ \S+ \S+ \[[^\]]+\] "\S+ (\S+)[^"]*"')


def hits_per_page(log):
    """Hits of each page and of each file type as the log holds them; the
    profile's log filter shows a page's queries as "?(parameters)"."""
    counts = collections.Counter()
    with open(log) as f:
        for line in f:
            match = LINE.match(line)
            if match:
                path, query, _ = match.group(1).partition("?")
                counts[path + ("?(parameters)" if query else "")] += 1
                counts[file_type(path)] += 1
    return counts


def file_type(page):
    """The file type of a page: the letters and digits after its path's last
    dot (at most six, one a letter) in upper case; "(no type)" without one."""
    path = page.split("?")[0]
    match = re.search(r"(?<=.)\.([A-Za-z0-9]{1,6})$", path[-8:]) if len(path) >= 2 else None
    if match and re.search("[A-Za-z]", match.group(1)):
        return match.group(1).upper()
    return "(no type)"


def number(text):
    return int(text.replace(",", ""))


def main_table(driver):
    """Headings and (label, {heading: cell}) rows of the page's first report
    table."""
    table = report_tables(driver)[0]
    headings = table[0]
    rows = []
    for row in table[1:]:
        if not row or not row[0].isdigit():
            continue
        cells = {}
        for at, heading in enumerate(headings):
            if heading and at < len(row):
                cells[heading] = row[at]
        rows.append(cells)
    return headings, rows


def hits_heading(headings):
    """The Hits column's heading, or None when the table has none."""
    return next((h for h in headings if h.startswith("Hits")), None)


def sort_entries(driver):
    from selenium.webdriver.support.ui import Select
    return [option.text.strip() for option in Select(driver.find_element("name", "cgionly_sortmenu")).options]


def click_link(driver, text):
    links = [a for a in driver.find_elements("tag name", "a") if a.text.strip() == text]
    assert links, (text, [a.text for a in driver.find_elements("tag name", "a")])
    click_and_load(driver, links[0])
    assert_page_clean(driver)


def check_hits(driver, counts, step):
    """The page's table has its Hits column, each row's hits those of the log."""
    headings, rows = main_table(driver)
    hits = hits_heading(headings)
    assert hits, (step, headings)
    assert rows, step
    compared = 0
    for row in rows:
        label = next(value for heading, value in row.items() if heading not in (hits,)
                     and not re.match(r"^[\d,]+$", value.split(" ")[0]))
        if label in counts:
            assert number(row[hits].split(" ")[0]) == counts[label], (step, label, row, counts[label])
            compared += 1
    assert compared, (step, rows)
    return [number(row[hits].split(" ")[0]) for row in rows]


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        log = install.info("generated.log")
        subprocess.run(["/usr/bin/python3", "/work/shared/tools/gen_combined_log.py", "--lines", "2000",
                        "--days", "4", "--start", "2024-09-01", "--seed", "11", "-o", log], check=True)
        counts = hits_per_page(log)
        install.build_profile("site", log, "combined-sessions")
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+site"))
            pages = [href for name, href in sidebar_views(driver) if name == "Top pages"]
            assert len(pages) == 1 and pages[0], sidebar_views(driver)
            driver.get(pages[0])
            assert_page_clean(driver)
            # The installation's default: hits are counted, not shown.
            assert hits_heading(main_table(driver)[0]) is None, main_table(driver)[0]
            # The orders offered are those of what the profile counts: it
            # counts no visitors (though it keeps a visitor id for sessions).
            assert sort_entries(driver) == ["by hits", "by page views", "by bandwidth", "alphabetically"], \
                sort_entries(driver)

            choose_and_load(driver, "cgionly_viewelement", "show hits column")
            check_hits(driver, counts, "shown")
            choose_and_load(driver, "cgionly_sortmenu", "by hits")
            ordered = check_hits(driver, counts, "sorted by hits")
            assert ordered == sorted(ordered, reverse=True), ordered
            screenshot(driver, shots, "hits_column_sorted")
            for link in ("more", "fewer", "10", "all"):
                rows_before = len(main_table(driver)[1])
                click_link(driver, link)
                shown = check_hits(driver, counts, link)
                assert shown == sorted(shown, reverse=True), (link, shown)
                if link == "all":
                    assert len(shown) > rows_before, (rows_before, len(shown))

            types = [href for name, href in sidebar_views(driver) if name == "Top file types"]
            assert len(types) == 1 and types[0], sidebar_views(driver)
            driver.get(types[0])
            assert_page_clean(driver)
            # Pages without an extension (folders among them) are a type
            # of their own, listed as any other.
            types = check_hits(driver, counts, "file types")
            labels = [row["File type"] for row in main_table(driver)[1]]
            assert "(no type)" in labels, labels
            assert types[labels.index("(no type)")] == counts["(no type)"], (labels, types)
            screenshot(driver, shots, "hits_column_other_view")

            # The export is the administrator's: logged in, the same pages.
            pages = [href for name, href in sidebar_views(driver) if name == "Top pages"]
            log_in(driver, install, PASSWORD)
            driver.get(pages[0])
            assert hits_heading(main_table(driver)[0]), main_table(driver)[0]
            export = [a.get_attribute("href") for a in driver.find_elements("tag name", "a")
                      if a.text.strip() == "export shown rows"]
            assert export, driver.page_source
            # A browser saves the text as a file: it is fetched with the login.
            cookies = "; ".join("%s=%s" % (c["name"], c["value"]) for c in driver.get_cookies())
            request = urllib.request.Request(export[0], headers={"Cookie": cookies})
            with urllib.request.urlopen(request, timeout=60) as answer:
                assert answer.headers.get_content_type() == "text/csv", answer.headers
                lines = list(csv.reader(io.StringIO(answer.read().decode())))
            assert "Hits" in lines[0], lines[0]
            at = lines[0].index("Hits")
            exported = {line[0]: number(line[at]) for line in lines[1:] if line and line[0] in counts}
            assert exported, lines
            assert exported == {label: counts[label] for label in exported}, exported
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
