"""The filter check boxes of a report table, as a person uses them: on the
folders of a profile's pages, limited first to one day by a click in Top
days, a row is checked and the table's Filter menu chosen. "Show only the
checked items" comes back to the same view limited to the day and the checked
folder; "Show the checked items in the view ..." goes to that view with the
same limits; the page's own script that clears all filters, posted with a row
checked, clears first and then limits to the row. Each page shows only what
its filters say, with no console error; screenshots go to the screenshot
folder."""

import os
import sys

from brindle_browser import (BrindleInstall, assert_page_clean, browser, click_and_load, screenshot,
                             sidebar_views, wait_for_new_page)

# /a/ on one day, /x/ on both, /top.html on the second.
LOG = "".join(
    '10.0.0.%d - - [%s/Mar/2024:10:0%d:00 +0000] "GET %s HTTP/1.1" 200 100 "-" "UA"\n' % (host, day, n, page)
    for n, (host, day, page) in enumerate([(1, "11", "/a/b/c.html"), (2, "11", "/x/one.html"),
                                           (3, "12", "/x/two.html"), (3, "12", "/top.html")]))


def filters_line(driver):
    """The filters box's text on one line."""
    body = driver.find_element("tag name", "body").text
    start = body.index("This page shows")
    return " ".join(body[start:body.index("(edit filters", start)].split())


def current_view(driver):
    return [name for name, href in sidebar_views(driver) if href is None]


def choose(driver, select, value):
    from selenium.webdriver.support.ui import Select
    old = driver.find_element("tag name", "html")
    Select(select).select_by_value(value)
    wait_for_new_page(driver, old)


def folders_of_one_day(driver, install):
    """The folders view limited to 12 March, with its check boxes shown and
    the row of /x/ checked."""
    driver.get(install.url("?view+site"))
    driver.get(dict(sidebar_views(driver))["Top days"])
    click_and_load(driver, [a for a in driver.find_elements("tag name", "a") if a.text.startswith("12/Mar/2024")][0])
    driver.get(dict(sidebar_views(driver))["Top pages/directories"])
    options = driver.find_element("name", "cgionly_viewelement")
    choose(driver, options, [o.get_attribute("value") for o in options.find_elements("tag name", "option")
                             if "showviewelement_FilterCheckboxes" in (o.get_attribute("value") or "")][0])
    assert filters_line(driver) == "This page shows data during 12/Mar/2024", filters_line(driver)
    row = [r for r in driver.find_elements("tag name", "tr")
           if r.find_elements("css selector", "input[type=checkbox]") and "/x/" in r.text][0]
    row.find_element("css selector", "input[type=checkbox]").click()
    return driver.find_element("css selector", "select[onChange*=cgionly_doChecksOptionNum]")


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        log = install.info("access.log")
        with open(log, "w") as f:
            f.write(LOG)
        install.build_profile("site", log)
        install.start()
        driver = browser()
        try:
            menu = folders_of_one_day(driver, install)
            choose(driver, menu, "limit_to_checked")
            screenshot(driver, shots, "filter_checkboxes_checked")
            assert filters_line(driver) == "This page shows data during 12/Mar/2024, on /x/", filters_line(driver)
            assert current_view(driver) == ["Top pages/directories"], current_view(driver)
            assert_page_clean(driver)

            menu = folders_of_one_day(driver, install)
            switch = [o for o in menu.find_elements("tag name", "option")
                      if o.text.strip() == "Show the checked items in the view Top days"][0]
            choose(driver, menu, switch.get_attribute("value"))
            assert current_view(driver) == ["Top days"], current_view(driver)
            assert filters_line(driver) == "This page shows data during 12/Mar/2024, on /x/", filters_line(driver)
            assert_page_clean(driver)

            folders_of_one_day(driver, install)
            old = driver.find_element("tag name", "html")
            driver.execute_script("clearAllFilters();")
            wait_for_new_page(driver, old)
            screenshot(driver, shots, "filter_checkboxes_cleared")
            assert filters_line(driver) == "This page shows data on /x/", filters_line(driver)
            assert_page_clean(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
