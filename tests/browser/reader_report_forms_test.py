"""Every form of a report page, used by an anonymous reader on a profile the
wizard made. From an empty LogAnalysisInfo the administrator chooses the
password and makes the profile with Quick Start (the written profile stores
its own empty action, view and page lines, as every profile the program
writes does); then, without any login, a reader opens Top server responses,
shows its filter check boxes from the Options menu, ticks 404 and 200 and
chooses "Show only the checked items" from the Filter menu: the same view
comes back, limited to those two responses, with the log's counts. "Show the
checked items in the view ..." leads to that view with the same limit; the
page's scripts that clear all filters, edit the filters, edit and clear the
session filters post the same form; Bookmark this page posts its own. None of
them answers with the login page or the administrator's menu. Screenshots go
to the screenshot folder."""

import os
import sys

from brindle_browser import (BrindleInstall, assert_page_clean, browser, click_and_load,
                             console_errors,
                             item_rows, quick_start_with_log, report_tables, screenshot,
                             sidebar_views, wait_for_new_page)

NAME = "name"  # selenium's By.NAME
CSS = "css selector"
PROFILE = "Reader site"

# (day, page, response): two days, four responses.
ENTRIES = [("11", "/index.html", 200), ("11", "/gone.html", 404), ("11", "/index.html", 304),
           ("12", "/index.html", 200), ("12", "/about.html", 200), ("12", "/old.html", 404),
           ("12", "/moved.html", 301), ("12", "/about.html", 304)]
LOG = "".join('10.0.0.%d - - [%s/Mar/2024:10:%02d:00 +0000] "GET %s HTTP/1.1" %d 100 "-" "UA"\n'
              % (n + 1, day, n, page, status) for n, (day, page, status) in enumerate(ENTRIES))


def counts(statuses):
    """{response: entries} of the log, for the responses given."""
    found = {}
    for _, _, status in ENTRIES:
        if status in statuses:
            found[str(status)] = found.get(str(status), 0) + 1
    return found


def choose(driver, select, value):
    from selenium.webdriver.support.ui import Select
    old = driver.find_element("tag name", "html")
    Select(select).select_by_value(value)
    wait_for_new_page(driver, old)


def assert_report_page(driver, label):
    """A report page, not the login page or an administrative one."""
    assert not driver.find_elements(NAME, "cgionly_authentication_password"), (label, driver.page_source)
    assert driver.title == "Brindle Statistics", (label, driver.title)
    assert_page_clean(driver)


def current_view(driver):
    return [name for name, href in sidebar_views(driver) if href is None]


def filters_line(driver):
    body = driver.find_element("tag name", "body").text
    start = body.index("This page shows")
    return " ".join(body[start:body.index("(edit filters", start)].split())


def responses_with_checks(driver, install, ticked=("404", "200")):
    """Top server responses with its check boxes shown (from the Options
    menu) and the rows of the responses ticked given; returns the Filter
    menu."""
    driver.get(install.url("?view+" + PROFILE.replace(" ", "%20")))
    assert_report_page(driver, "the profile's first view")
    driver.get(dict(sidebar_views(driver))["Top server responses"])
    options = driver.find_element(NAME, "cgionly_viewelement")
    choose(driver, options, [o.get_attribute("value") for o in options.find_elements("tag name", "option")
                             if "showviewelement_FilterCheckboxes" in (o.get_attribute("value") or "")][0])
    assert_report_page(driver, "check boxes shown")
    for row in driver.find_elements("tag name", "tr"):
        boxes = row.find_elements(CSS, "input[type=checkbox]")
        if boxes and row.text.split() and row.text.split()[1] in ticked:
            boxes[0].click()
    return driver.find_element(CSS, "select[onChange*=cgionly_doChecksOptionNum]")


def table_counts(driver):
    """{response: hits} of the page's one table."""
    return {label.split()[0]: int(cells[0].split()[0].replace(",", ""))
            for label, cells in item_rows(report_tables(driver)[0])}


def run_page_script(driver, script):
    old = driver.find_element("tag name", "html")
    driver.execute_script(script + "();")
    wait_for_new_page(driver, old)


def make_profile_in_the_wizard(driver, install):
    """Quick Start from the first run: the profile PROFILE, hits counted, its
    database built by Save."""
    from selenium.webdriver.support.ui import WebDriverWait
    log = install.info("access.log")
    with open(log, "w") as f:
        f.write(LOG)
    quick_start_with_log(driver, install, log)
    hits = driver.find_element(CSS, "input[type=checkbox][name='ch']")
    if not hits.is_selected():
        hits.click()
    click_and_load(driver, driver.find_elements(NAME, "next")[0])
    name = driver.find_element(NAME, "cn")
    name.clear()
    name.send_keys(PROFILE)
    click_and_load(driver, driver.find_element(NAME, "save"), timeout=300)
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
    with open(install.info("Configs/" + PROFILE)) as f:
        stored = f.read()
    # What makes such a profile differ from an example: the lines the program
    # writes for the run's state, empty.
    assert 'configuration_mode ""' in stored, stored


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.start()
        driver = browser()
        try:
            make_profile_in_the_wizard(driver, install)
            # From here on an anonymous reader: no login, no trusted address.
            driver.delete_all_cookies()

            menu = responses_with_checks(driver, install)
            screenshot(driver, shots, "reader_forms_checked_rows")
            choose(driver, menu, "limit_to_checked")
            screenshot(driver, shots, "reader_forms_only_checked")
            assert_report_page(driver, "Show only the checked items")
            assert current_view(driver) == ["Top server responses"], current_view(driver)
            assert table_counts(driver) == counts((200, 404)), table_counts(driver)

            menu = responses_with_checks(driver, install)
            switch = [o for o in menu.find_elements("tag name", "option")
                      if o.text.strip() == "Show the checked items in the view Top pages"][0]
            choose(driver, menu, switch.get_attribute("value"))
            screenshot(driver, shots, "reader_forms_checked_in_view")
            assert_report_page(driver, "Show the checked items in the view Top pages")
            assert current_view(driver) == ["Top pages"], current_view(driver)
            pages = {label: int(cells[0].split()[0]) for label, cells in item_rows(report_tables(driver)[0])}
            assert pages == {"/index.html": 2, "/about.html": 1, "/gone.html": 1, "/old.html": 1}, pages

            # The page's scripts post the same form: the filters cleared, the
            # session filters cleared, and the two filters editors.
            responses_with_checks(driver, install)
            run_page_script(driver, "clearAllFilters")
            assert_report_page(driver, "clearAllFilters")
            assert current_view(driver) == ["Top server responses"], current_view(driver)
            assert table_counts(driver) == counts((200, 404)), table_counts(driver)
            assert "of all the log entries" not in filters_line(driver), filters_line(driver)

            responses_with_checks(driver, install, ticked=())
            run_page_script(driver, "clearAllSessionFilters")
            assert_report_page(driver, "clearAllSessionFilters")
            assert current_view(driver) == ["Top server responses"], current_view(driver)
            assert table_counts(driver) == counts((200, 301, 304, 404)), table_counts(driver)

            responses_with_checks(driver, install)
            run_page_script(driver, "editFilters")
            screenshot(driver, shots, "reader_forms_edit_filters")
            assert not driver.find_elements(NAME, "cgionly_authentication_password"), driver.page_source
            assert driver.title == "Edit Filters", driver.title
            assert_page_clean(driver)

            # The wizard's profile keeps no sessions (none asked for): its
            # session filters editor says so, as its session views do, and
            # offers no bug report.
            responses_with_checks(driver, install)
            run_page_script(driver, "editSessionFilters")
            screenshot(driver, shots, "reader_forms_edit_session_filters")
            assert "needs session information" in driver.page_source, driver.page_source
            assert "Report It" not in driver.page_source, driver.page_source
            refused = console_errors(driver)
            assert refused and all("409 (Conflict)" in e for e in refused), refused

            # Bookmark this page: its own one-button form.
            responses_with_checks(driver, install)
            click_and_load(driver, driver.find_element(CSS, "input[type=submit][value='Bookmark this page']"))
            screenshot(driver, shots, "reader_forms_bookmark")
            assert not driver.find_elements(NAME, "cgionly_authentication_password"), driver.page_source
            assert "bookmark" in driver.page_source.lower(), driver.page_source
            assert_page_clean(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
