"""Requests for the pictures, fonts and source maps of today's sites are hits,
never page views, in a profile made now: one made by Quick Start in chromium
from an empty LogAnalysisInfo, and one copied from the example profile. A
combined log of HTML pages, each fetched with such files (some endings in
capitals): the Overview's page views are the pages alone, counted here, and
Top pages lists the pages and none of those files."""

import os
import sys

from brindle_browser import (BrindleInstall, browser, click_and_load, is_page_view, item_rows,
                             quick_start_with_log, report_tables, screenshot, sidebar_views)

NAME = "name"  # selenium's By.NAME

FILES = ["/favicon.ico", "/images/logo.svg", "/images/photo.webp", "/images/photo.avif",
         "/images/old.BMP", "/scans/page.tif", "/scans/page.TIFF", "/fonts/body.woff",
         "/fonts/body.woff2", "/fonts/head.ttf", "/fonts/head.otf", "/fonts/legacy.eot",
         "/js/app.js.map", "/css/site.css.map"]


def write_log(path):
    """Ten pages, each with every file of FILES; returns the requested paths."""
    requested = []
    with open(path, "w") as log:
        for n in range(10):
            host = "198.51.100.%d" % (n + 1)
            for second, page in enumerate(["/shop/item%d.html" % n] + FILES):
                log.write('%s - - [12/Mar/2024:10:%02d:%02d +0000] "GET %s HTTP/1.1" 200 1000 "-" '
                          '"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"\n'
                          % (host, n, second, page))
                requested.append(page)
    return requested


def overview_count(driver, label):
    for row in driver.execute_script("""
            return Array.from(document.querySelectorAll('tr')).map(r =>
              Array.from(r.children).map(c => c.innerText.trim())).filter(c => c.length == 2);"""):
        if row[0].rstrip(":") == label:
            return int(row[1].replace(",", ""))
    raise AssertionError("no %s on the Overview:\n%s" % (label, driver.page_source))


def check_profile(driver, install, shots, profile, requested):
    pages = [page for page in requested if is_page_view(page)]
    assert len(pages) == 10, pages
    driver.get(install.url("?view+" + profile))
    assert overview_count(driver, "Total page views") == len(pages), driver.page_source
    top = [href for name, href in sidebar_views(driver) if name == "Top pages"]
    assert top, sidebar_views(driver)
    driver.get(top[0])
    screenshot(driver, shots, "page_view_types_%s_top_pages" % profile)
    rows = [label for table in report_tables(driver) for label, _ in item_rows(table)]
    assert sorted(rows) == sorted(pages), rows


def quick_start(driver, install, log, name):
    quick_start_with_log(driver, install, log)
    # The page of what to count, left as it is.
    click_and_load(driver, driver.find_elements(NAME, "next")[0])
    field = driver.find_element(NAME, "cn")
    field.clear()
    field.send_keys(name)
    click_and_load(driver, driver.find_elements(NAME, "save")[0], timeout=300)
    assert os.path.exists(install.info("Configs/" + name)), driver.page_source


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "shop.log")
        requested = write_log(log)
        install.build_profile("example", log, "combined")
        install.start()
        driver = browser()
        try:
            quick_start(driver, install, log, "wizard")
            for profile in ("wizard", "example"):
                check_profile(driver, install, shots, profile, requested)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
