"""The row links under each table of a view of two tables, in chromium: each
table's "export all rows" gives that table alone as comma-separated text
(its heading and its rows, counted here from the log), and its "fewer" link
changes the rows of that table alone. The Overview, which has no table, is
refused as an export with a word that says why."""

import csv
import io
import os
import sys
import urllib.request

from brindle_browser import BrindleInstall, browser, report_tables, screenshot

AGENT = '"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"'
ELEMENTS = "RowNumbers,PageViewsColumn,RemainderRow,TotalsRow,MoreFewerAllLinks"
TWO_TABLES = """
view_info
  standard
  "Pages and hosts"
    inherit
    collapsed
    Pages field:page inherit true true "" "%(e)s,OnlyBottomLevelItems" 4 4 0 collapsed
    Hosts field:hostname inherit true true "" "%(e)s,OnlyBottomLevelItems" 4 4 0 collapsed
    subview_end
  Overview
    inherit
    collapsed
    Overview overview inherit true true "" "(defaults)" 0 0 0 collapsed
    subview_end
  view_end
""" % {"e": ELEMENTS}


def write_log(path):
    """Six pages and five hosts, each host its own number of views."""
    with open(path, "w") as log:
        n = 0
        for host in range(1, 6):
            for view in range(host):
                n += 1
                log.write('198.51.100.%d - - [12/Mar/2024:10:%02d:00 +0000] "GET /p%d.html HTTP/1.1" '
                          '200 100 "-" %s\n' % (host, n % 60, n % 6, AGENT))


def fetch(url):
    with urllib.request.urlopen(url, timeout=120) as answer:
        return answer.read().decode("utf-8", "replace")


def links(driver, text):
    return [a.get_attribute("href") for a in driver.find_elements("link text", text)]


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "two.log")
        write_log(log)
        install.build_profile("two", log, "combined", TWO_TABLES)
        install.trust_local_requests()
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+two"))
            screenshot(driver, shots, "table_export_links")
            exports = links(driver, "export all rows")
            assert len(exports) == 2, driver.page_source
            for href, heading, rows in ((exports[0], "Page", 6), (exports[1], "Hostname", 5)):
                lines = [row for row in csv.reader(io.StringIO(fetch(href))) if row]
                assert lines[0][0] == heading, lines
                assert [row[0] for row in lines].count(heading) == 1, lines
                assert len(lines) == 1 + rows, lines

            # "fewer rows" of the hosts table: 2 host rows, the pages keep 4.
            fewer = links(driver, "fewer")
            assert len(fewer) == 2, driver.page_source
            driver.get(fewer[1])
            tables = report_tables(driver)
            numbered = [sum(1 for row in table if row and row[0].isdigit()) for table in tables]
            assert numbered == [4, 2], (numbered, tables)

            status, body = install.get("?rfcf+two+cm+vs+asv+1+iso+exportall")
            assert status >= 400 and "has no table to export" in body, (status, body[:2000])
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
