"""Tables of hours and weekdays in chromium, where a profile's database keeps
its dates down to days only (the example profiles do) and where it keeps the
hours. A log of page views at several hours of three days:
- the example profile's default views offer weekdays but no hours;
- a view of hours in such a profile (added by its administrator) says that
  the profile keeps no times of day, and shows no table of zeros, while its
  weekdays table shows the log's page views;
- a profile whose database keeps the hours shows them: the page views of each
  hour, counted here."""

import collections
import os
import re
import sys

from brindle_browser import (SOURCE_DIR, BrindleInstall, browser, item_rows, report_tables,
                             screenshot, sidebar_views)

AGENT = '"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"'
# (day of March 2024, hour, page views)
TRAFFIC = [(11, 9, 3), (11, 14, 5), (12, 9, 2), (12, 22, 4), (13, 0, 1), (13, 14, 6)]

HOUR_VIEWS = """
view_info
  standard
  "Top hours (C)"
    inherit
    collapsed
    "Top hours (C)" hours_of_day_computed inherit true true "" "(defaults)" 24 24 0 collapsed
    subview_end
  "Top weekdays (C)"
    inherit
    collapsed
    "Top weekdays (C)" days_of_week_computed inherit true true "" "(defaults)" 7 7 0 collapsed
    subview_end
  view_end
"""


def write_log(path):
    with open(path, "w") as log:
        n = 0
        for day, hour, views in TRAFFIC:
            for minute in range(views):
                n += 1
                log.write('198.51.100.%d - - [%02d/Mar/2024:%02d:%02d:00 +0000] "GET /p%d.html HTTP/1.1" '
                          '200 100 "-" %s\n' % (n % 200 + 1, day, hour, minute, n, AGENT))


def add_profile(install, name, keeps_hours, views):
    with open(os.path.join(SOURCE_DIR, "examples", "profiles", "combined")) as f:
        text = f.read()
    if keeps_hours:
        # The date/time database field without its cut below days.
        text, count = re.subn(r'(?m)^(\s+date/time\s+0\s+)3(\s+false)', r'\g<1>0\2', text)
        assert count == 1, text
    os.makedirs(install.info("Configs"), exist_ok=True)
    with open(install.info("Configs/" + name), "w") as f:
        f.write(text + views)


def counts(driver):
    return sorted(int(cells[0].replace(",", "")) for table in report_tables(driver)
                  for _, cells in item_rows(table))


def open_view(driver, install, profile, name):
    driver.get(install.url("?view+" + profile))
    links = [href for view, href in sidebar_views(driver) if view == name]
    assert links, (name, sidebar_views(driver))
    if links[0]:  # (the view shown has no link)
        driver.get(links[0])


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "hours.log")
        write_log(log)
        for name, keeps_hours, views in (("days", False, ""), ("days_hours_view", False, HOUR_VIEWS),
                                         ("hours", True, "")):
            add_profile(install, name, keeps_hours, views)
            install.run("-rfcf", name, "-lsu", log, "-cm", "cd")
        install.trust_local_requests()
        install.start()
        per_hour = collections.Counter()
        per_day = collections.Counter()
        for day, hour, views in TRAFFIC:
            per_hour[hour] += views
            per_day[day] += views
        driver = browser()
        try:
            driver.get(install.url("?view+days"))
            names = [name for name, _ in sidebar_views(driver)]
            assert "Top weekdays (C)" in names, names
            assert "Top hours (C)" not in names and "Top hours, average (C)" not in names, names

            open_view(driver, install, "days_hours_view", "Top hours (C)")
            screenshot(driver, shots, "hour_tables_no_times")
            assert "keeps no times of day" in driver.find_element("tag name", "body").text, driver.page_source
            # The sidebar says what the "(C)" of these views' names means.
            legend = driver.find_element("id", "sidebar_legend").text
            assert legend.startswith("(C): a view computed"), legend
            assert counts(driver) == [], counts(driver)
            open_view(driver, install, "days_hours_view", "Top weekdays (C)")
            assert [n for n in counts(driver) if n] == sorted(per_day.values()), counts(driver)

            open_view(driver, install, "hours", "Top hours (C)")
            screenshot(driver, shots, "hour_tables_hours")
            assert [n for n in counts(driver) if n] == sorted(per_hour.values()), counts(driver)
            assert "keeps no times of day" not in driver.find_element("tag name", "body").text
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
