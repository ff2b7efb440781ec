"""The notes under report tables and the counts a reader relies on, in
chromium, on a small log of three visitors in four sessions with ten broken
links: two pages and eight pictures, icons and a style sheet.

- Broken links (404s) with hits shown lists the two pages; its note says the
  other eight hits are files that are not pages, counted on their folders
  only by the option it names, and how to list them. Its advice, followed
  (the option off in a profile built again), lists all ten, with no note.
- The Totals row of a table of several rows says its visitors are not
  summed, beside its "100%".
- The paths through the site count sessions, and say so: four, where the
  log has three visitors.
- The sessions summary offers no sort menu and no row numbers; entry and exit
  pages, always by sessions, no sort menu; the list of sessions keeps its.
- The Quick Start page of what to count says under "Count hits" where hits
  on files that are not pages go.
Screenshots of each page go to the screenshot folder."""

import os
import re
import sys

from brindle_browser import (BrindleInstall, assert_page_clean, browser, choose_and_load,
                             item_rows, quick_start_with_log, report_tables, screenshot,
                             sidebar_views, totals_row)

AGENT = '"-" "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"'
# (host, time, path, status, bytes); host 10.0.0.1 comes back after hours.
REQUESTS = [
    ("10.0.0.1", "10:00:00", "/index.html", 200, 3000),
    ("10.0.0.1", "10:00:01", "/images/logo.png", 404, 200),
    ("10.0.0.1", "10:00:02", "/icons/home.gif", 404, 200),
    ("10.0.0.1", "10:01:00", "/about.html", 200, 2000),
    ("10.0.0.1", "10:02:00", "/missing.html", 404, 300),
    ("10.0.0.2", "11:00:00", "/index.html", 200, 3000),
    ("10.0.0.2", "11:00:01", "/images/logo.png", 404, 200),
    ("10.0.0.2", "11:00:02", "/images/banner.jpg", 404, 200),
    ("10.0.0.2", "11:00:03", "/icons/home.gif", 404, 200),
    ("10.0.0.2", "11:01:00", "/old.html", 404, 300),
    ("10.0.0.3", "12:00:00", "/about.html", 200, 2000),
    ("10.0.0.3", "12:00:01", "/images/logo.png", 404, 200),
    ("10.0.0.3", "12:00:02", "/style.css", 404, 200),
    ("10.0.0.3", "12:00:03", "/icons/up.gif", 404, 200),
    ("10.0.0.1", "15:00:00", "/index.html", 200, 3000),
]
SESSIONS = 4
BROKEN_PAGES = {"/missing.html", "/old.html"}
BROKEN_FILES = {"/images/logo.png": 3, "/icons/home.gif": 2, "/images/banner.jpg": 1,
                "/style.css": 1, "/icons/up.gif": 1}
FOLDER_NOTE = re.compile(
    r"This table leaves out 8 hits and 1600 bytes of this page's totals: those of files that "
    r"are not pages \(pictures, icons, style sheets and the like\), which this profile counts on "
    r"their folders only \(the option \"Tally hits on folders only\"\)\. To list each such file, "
    r"the administrator turns that option off in this profile's options \(Edit Profile Options, "
    r"tab \"Database Structure\"\) and rebuilds the database\.")


def write_log(path):
    with open(path, "w") as f:
        for host, when, page, status, size in REQUESTS:
            f.write('%s - - [11/Mar/2024:%s +0000] "GET %s HTTP/1.1" %d %d %s\n'
                    % (host, when, page, status, size, AGENT))


def view_address(driver, install, profile, name):
    driver.get(install.url("?view+" + profile))
    found = [href for view, href in sidebar_views(driver) if view == name]
    assert len(found) == 1 and found[0], (name, sidebar_views(driver))
    return found[0]


def open_view(driver, install, profile, name):
    driver.get(view_address(driver, install, profile, name))
    assert_page_clean(driver)


def page_text(driver):
    return driver.find_element("tag name", "body").text


def menu_entries(driver, name):
    return [option.text.strip() for option in driver.find_elements("css selector",
                                                                   "select[name='%s'] option" % name)]


def check_broken_links(driver, install, shots):
    open_view(driver, install, "site", "Broken links (404s)")
    choose_and_load(driver, "cgionly_viewelement", "show hits column")
    rows = item_rows(report_tables(driver)[0])
    assert {label for label, _ in rows} == BROKEN_PAGES, rows
    assert [cells[0] for _, cells in rows] == ["1", "1"], rows
    text = " ".join(page_text(driver).split())
    assert FOLDER_NOTE.search(text), text
    assert "no item of its own" not in text, text
    screenshot(driver, shots, "table_notes_broken_links")
    # The option the note names is on the tab it names.
    driver.get(install.url("?editoptions+site+structure"))
    assert "Tally hits on folders only" in page_text(driver), page_text(driver)

    # The note's advice: the option off, the database built again.
    open_view(driver, install, "files", "Broken links (404s)")
    choose_and_load(driver, "cgionly_viewelement", "show hits column")
    listed = {label: int(cells[0]) for label, cells in item_rows(report_tables(driver)[0])}
    assert listed == {**{page: 1 for page in BROKEN_PAGES}, **BROKEN_FILES}, listed
    assert "This table leaves out" not in page_text(driver), page_text(driver)


def check_visitors_total(driver, install, shots):
    open_view(driver, install, "site", "Top pages")
    choose_and_load(driver, "cgionly_viewelement", "show visitors percent column")
    table = report_tables(driver)[0]
    headings = [cell for cell in table[0] if cell]
    visitors = headings.index("Visitors") - 1  # the cells after the label
    assert len(item_rows(table)) > 1, table
    totals = totals_row(table)
    assert totals[visitors] == "not summed", (headings, totals)
    assert totals[visitors + 1] == "100%", (headings, totals)
    screenshot(driver, shots, "table_notes_visitors_total")


def check_session_pages(driver, install, shots):
    open_view(driver, install, "site", "Paths through the site")
    text = page_text(driver)
    assert "%d sessions entered the site" % SESSIONS in text, text
    assert "visitors entered" not in text, text
    screenshot(driver, shots, "table_notes_session_paths")

    open_view(driver, install, "site", "Sessions (summary)")
    assert not menu_entries(driver, "cgionly_sortmenu"), menu_entries(driver, "cgionly_sortmenu")
    options = menu_entries(driver, "cgionly_viewelement")
    assert options and not [entry for entry in options if "row numbers" in entry], options
    assert re.search(r"Total sessions:\s*%d" % SESSIONS, page_text(driver)), page_text(driver)
    screenshot(driver, shots, "table_notes_sessions_summary")
    for name in ("Entry pages", "Exit pages"):
        open_view(driver, install, "site", name)
        assert not menu_entries(driver, "cgionly_sortmenu"), (name, menu_entries(driver, "cgionly_sortmenu"))
        assert "hide row numbers" in menu_entries(driver, "cgionly_viewelement"), name
    open_view(driver, install, "site", "Sessions")
    assert "duration" in menu_entries(driver, "cgionly_sortmenu"), menu_entries(driver, "cgionly_sortmenu")


def check_wizard(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "access.log")
        write_log(log)
        install.start()
        driver = browser()
        try:
            quick_start_with_log(driver, install, log)
            assert driver.find_elements("css selector", "input[type=checkbox][name='ch']"), \
                driver.page_source
            note = driver.find_element("id", "wizard_hits_note").text
            assert "Hits on files that are not pages" in note, note
            assert '"Tally hits on folders only"' in note, note
            assert "turn that option off" in note, note
            assert_page_clean(driver)
            screenshot(driver, shots, "table_notes_wizard_hits")
        finally:
            driver.quit()


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        log = install.info("small.log")
        write_log(log)
        install.build_profile("site", log, "combined-sessions", "\ncount_visitors true\n")
        install.build_profile("files", log, "combined-sessions",
                              "\ncount_visitors true\ntally_hits_on_directories_only false\n")
        install.start()
        driver = browser()
        try:
            check_broken_links(driver, install, shots)
            check_visitors_total(driver, install, shots)
            check_session_pages(driver, install, shots)
        finally:
            driver.quit()
    check_wizard(binary, shots)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
