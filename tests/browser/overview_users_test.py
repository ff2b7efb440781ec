"""The Overview's "Authenticated users" in chromium, with all overview data
shown through the Options menu, against the users counted here: the "-" a
log writes for a request without a login is no user, nor the
"(not authenticated)" the profile's filter puts in its place. A real site's
log whose requests carry no login (0 users, and the users table lists none),
and a small log with two logged-in users beside anonymous requests (2, the
rows of the users table). Zoomed to one page, the sidebar's red views are
explained below it."""

import os
import sys

from brindle_browser import (BrindleInstall, browser, item_rows, report_tables,
                             screenshot, shared_log, sidebar_views)

AGENT = '"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"'


def write_users_log(path):
    with open(path, "w") as log:
        for n, user in enumerate(["alice", "-", "bob", "-", "alice", "-"]):
            log.write('198.51.100.%d - %s [12/Mar/2024:10:00:%02d +0000] "GET /page%d.html HTTP/1.1" '
                      '200 100 "-" %s\n' % (n + 1, user, n, n, AGENT))


def users_of_log(path):
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", errors="replace") as log:
        return {line.split()[2] for line in log if len(line.split()) > 2} - {"-"}


def overview_value(driver, label):
    for row in driver.execute_script("""
            return Array.from(document.querySelectorAll('tr')).map(r =>
              Array.from(r.children).map(c => c.innerText.trim())).filter(c => c.length == 2);"""):
        if row[0].rstrip(":") == label:
            return row[1]
    raise AssertionError("no %s on the Overview:\n%s" % (label, driver.page_source))


def check(driver, install, shots, profile, log):
    driver.get(install.url("?view+" + profile))
    # The Options menu's choice, as a reader picks it.
    choice = [option for option in driver.find_elements("css selector", "option")
              if option.text.strip() == "show all overview data"]
    assert choice, driver.page_source
    driver.get(install.url(choice[0].get_attribute("value")))
    screenshot(driver, shots, "overview_users_%s" % profile)
    # The profile has no Calendar view: the Overview does not send the reader to one.
    assert "Calendar" not in driver.find_element("tag name", "body").text
    expected = users_of_log(log)
    assert overview_value(driver, "Authenticated users") == str(len(expected)), \
        (overview_value(driver, "Authenticated users"), expected)
    users = [href for name, href in sidebar_views(driver) if name == "Top authenticated users"]
    assert users, sidebar_views(driver)
    driver.get(users[0])
    rows = [label for table in report_tables(driver) for label, _ in item_rows(table)]
    assert sorted(rows) == sorted(expected), rows
    # Zoomed to one page, the views no data of the page's filter reaches are
    # red, and the sidebar says what red means.
    driver.get(install.url("?view+" + profile))
    pages = [href for name, href in sidebar_views(driver) if name == "Top pages"]
    driver.get(pages[0])
    zoom = [a for a in driver.find_elements("css selector", 'table[bordercolor="#ffffff"] a')
            if a.text.startswith("/")]
    assert zoom, driver.page_source
    driver.get(zoom[0].get_attribute("href"))
    red = driver.find_elements("css selector", 'font[color="#ff6060"]')
    assert red, driver.page_source
    legend = driver.find_element("id", "sidebar_legend").text
    assert "Views in red cannot show the current Filters" in legend, legend


def main(binary, shots):
    real = shared_log("apache-combined-ashioto-weblog.log.gz")
    if not real:
        print("skipped: the shared test logs are missing")
        sys.exit(77)
    with BrindleInstall(binary) as install:
        small = os.path.join(install.folder, "users.log")
        write_users_log(small)
        cases = [("real", real), ("users", small)]
        for profile, log in cases:
            install.build_profile(profile, log, "combined")
        install.trust_local_requests()
        install.start()
        driver = browser()
        try:
            for profile, log in cases:
                check(driver, install, shots, profile, log)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
