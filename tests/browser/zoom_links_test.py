"""Row labels as a reader clicks them: each label of a report table links to
the same view limited to its item, down the page hierarchy to a single page,
whose Overview then counts that page alone. Every page reached is checked
against a count of the generated log made here, and its filters line says
what it shows ("This page shows data on /products/"); the top pages list only
pages with page views, no folder. The headings' help icons open their
documentation. Then the static export of the same profile: its labels link
to files of the export down to the element's offline click depth, and a
reader clicking them in chromium meets the same pages as on the server.
Last, as the administrator: the views editor names the sort orders by the
entries ("by hits"), and a table's export links beside more/fewer give its
rows as text."""

import collections
import csv
import io
import os
import re
import subprocess
import sys
import urllib.parse
import urllib.request

import brindle_browser

from brindle_browser import (BrindleInstall, SOURCE_DIR, assert_page_clean, browser, click_and_load,
                             item_rows, log_in, report_tables, screenshot, set_admin_password,
                             sidebar_views, totals_row)

PASSWORD = "zoom-secret"

# A view of the pages, level by level, whose links the export follows down
# to three clicks from its first page (the Overview, then this view, then two
# levels of folders), and the pages alone (bottom-level items only).
ELEMENTS = "RowNumbers,PageViewsColumn,HitsColumn,RemainderRow,TotalsRow,Hints,FieldLimits,ViewSidebar,MoreFewerAllLinks"
VIEWS = """
view_info
  standard
  Overview
    inherit
    collapsed
    Overview overview inherit true true "" "(defaults)" 0 0 0 collapsed
    subview_end
  Folders
    inherit
    collapsed
    Folders field:page inherit true true "" "%(elements)s" 100 100 3 collapsed
    subview_end
  "Top pages"
    inherit
    collapsed
    "Top pages" field:page inherit true true "" "%(elements)s,OnlyBottomLevelItems" 1000 1000 0 collapsed
    subview_end
  view_end
""" % {"elements": ELEMENTS}


def log_pages(path):
    """The page of each line of the log, its query cut off as the profile
    cuts it ("?(parameters)")."""
    pages = []
    with open(path) as f:
        for line in f:
            match = re.search(r'"[A-Z]+ (\S+) HTTP', line)
            if match:
                page = match.group(1)
                pages.append(page if "?" not in page else page.split("?")[0] + "?(parameters)")
    return pages


def path_is_page_view(page):
    return brindle_browser.is_page_view(page.split("?")[0])


def page_views_below(pages, prefix):
    return sum(1 for page in pages if page.startswith(prefix) and path_is_page_view(page))


def filters_line(driver):
    text = driver.find_element("tag name", "body").text
    match = re.search(r"This page shows .*", text)
    assert match, text[:500]
    return re.sub(r"\s*\(\s*(edit filters|remove all filters).*", "", match.group(0))


def number(cell):
    return int(cell.replace(",", ""))


def overview_count(driver, label):
    match = re.search(label + r":\s*([0-9,]+)", driver.find_element("tag name", "body").text)
    assert match, label
    return number(match.group(1))


def open_view(driver, name):
    href = dict(sidebar_views(driver))[name]
    assert href, name
    driver.get(href)


def click_label(driver, label):
    """Clicks the link of the table row labelled label."""
    from selenium.webdriver.common.by import By
    links = [a for a in driver.find_elements(By.CSS_SELECTOR, "table a")
             if a.text.replace("\n", "") == label]
    assert links, "no link labelled " + label
    click_and_load(driver, links[0])


def counts_of(pages, label):
    """(hits, page views) of a row: a folder (or a page's "?" level above its
    parameters) counts every page below it."""
    mine = [page for page in pages if (page.startswith(label) if label.endswith(("/", "?")) else page == label)]
    return len(mine), sum(1 for page in mine if path_is_page_view(page))


def check_folder_rows(driver, pages, prefix):
    """The rows of a level table below prefix (hits and page views) against
    the log."""
    rows = item_rows(report_tables(driver)[0])
    assert rows, prefix
    for label, cells in rows:
        assert label.startswith(prefix), (prefix, label)
        assert (number(cells[0]), number(cells[1])) == counts_of(pages, label), (label, cells)
    return rows


def check_online(driver, install, pages, shots):
    driver.get(install.url("?view+zoom"))
    assert filters_line(driver) == "This page shows data of all the log entries", filters_line(driver)
    open_view(driver, "Folders")
    assert_page_clean(driver)
    # The headings explain what a hit and a page view are.
    help_links = [a.get_attribute("href") for a in driver.find_elements("css selector", "th a, td a")
                  if "ho+faq-datatypes" in (a.get_attribute("href") or "")]
    assert help_links, "no help icon on the headings"
    rows = check_folder_rows(driver, pages, "/")
    # The table's text export is the administrator's: a reader is not
    # offered a link that would be refused.
    assert "export all rows" not in driver.find_element("tag name", "body").text
    screenshot(driver, shots, "folders")

    # Down one folder, then another, then to one page.
    click_label(driver, "/products/")
    assert filters_line(driver) == "This page shows data on /products/", filters_line(driver)
    check_folder_rows(driver, pages, "/products/")
    assert number(totals_row(report_tables(driver)[0])[1]) == page_views_below(pages, "/products/")
    screenshot(driver, shots, "products")
    click_label(driver, "/products/gadgets/")
    assert filters_line(driver) == "This page shows data on /products/gadgets/"
    leaves = [label for label, _ in check_folder_rows(driver, pages, "/products/gadgets/")
              if not label.endswith("/")]
    assert leaves
    click_label(driver, leaves[0])
    # A page has nothing below it: its link shows the Overview of that page.
    assert filters_line(driver) == "This page shows data on " + leaves[0], filters_line(driver)
    assert overview_count(driver, "Total page views") == \
        sum(1 for page in pages if page == leaves[0] and path_is_page_view(page))
    screenshot(driver, shots, "one_page")

    # The help icon of a heading opens its documentation.
    driver.get(help_links[0])
    assert "What are hits, page views" in driver.title, driver.title
    return rows


def check_top_pages(driver, install, pages, shots):
    """The top pages: a row per page with page views, no folder, no picture."""
    driver.get(install.url("?view+zoom"))
    open_view(driver, "Top pages")
    table = report_tables(driver)[0]
    rows = dict((label, number(cells[1])) for label, cells in item_rows(table))
    counted = collections.Counter(page for page in pages if path_is_page_view(page))
    assert rows == dict(counted), (sorted(set(rows) ^ set(counted)))
    assert not [label for label in rows if label.endswith("/") and label != "/"], rows
    assert number(totals_row(table)[1]) == sum(counted.values())
    screenshot(driver, shots, "top_pages")


def check_wildcard(driver, install, pages):
    """A page limited by a pattern says so after the entries' name, and counts
    the pages the pattern matches."""
    driver.get(install.url("?view+zoom"))
    overview = re.sub(r"\+asv\+\d+", "+asv+overview", dict(sidebar_views(driver))["Folders"])
    limits = re.search(r"\+filters\+([^+]*)", overview).group(1)
    fields = urllib.parse.unquote(limits).split(",")
    page_field = 5  # the position of the page field in the combined profile
    fields[page_field] = "matches:page:/products/*"
    driver.get(overview.replace(limits, urllib.parse.quote(",".join(fields), safe="")))
    assert filters_line(driver) == 'This page shows data with page matching "/products/*"', \
        filters_line(driver)
    assert overview_count(driver, "Total page views") == page_views_below(pages, "/products/")


def shared_tool(name):
    """A tool of the shared test data (beside the source tree, as CI lays it,
    or in the shared folder of the work place), or None."""
    for folder in (os.path.join(SOURCE_DIR, "..", "shared"), "/work/shared"):
        path = os.path.join(folder, "tools", name)
        if os.path.exists(path):
            return os.path.abspath(path)
    return None


def exported_links(folder, name):
    with open(os.path.join(folder, name)) as f:
        return re.findall(r'href="([0-9a-f]{20}\.html)"', f.read())


def check_export(driver, install, pages, shots):
    """The export follows the labels' links to the element's click depth;
    every link of every page names a file of the folder, and a reader
    clicking down meets the pages the server shows."""
    install.run("-rfcf", "zoom", "-cm", "ghf")
    folder = install.info("Offline/zoom")
    checker = shared_tool("check_pages.py")
    if checker:
        result = subprocess.run([sys.executable, checker, "links", folder], capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr
    for name in os.listdir(folder):
        if name.endswith(".html"):
            for target in exported_links(folder, name):
                assert os.path.isfile(os.path.join(folder, target)), (name, target)
    driver.get("file://" + os.path.join(folder, "index.html"))
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 120).until(lambda d: re.search(r"/[0-9a-f]{20}\.html$", d.current_url))
    open_view(driver, "Folders")
    assert_page_clean(driver)
    check_folder_rows(driver, pages, "/")
    click_label(driver, "/products/")
    assert filters_line(driver) == "This page shows data on /products/", filters_line(driver)
    check_folder_rows(driver, pages, "/products/")
    screenshot(driver, shots, "export_products")
    click_label(driver, "/products/gadgets/")
    assert filters_line(driver) == "This page shows data on /products/gadgets/"
    check_folder_rows(driver, pages, "/products/gadgets/")
    # At the click depth the labels stop being links: the export holds no
    # page deeper.
    from selenium.webdriver.common.by import By
    linked = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "table a")
              if a.text.startswith("/products/gadgets/")]
    assert not linked, linked
    # Offline pages have no documentation to link to.
    assert "?ho+" not in driver.page_source
    screenshot(driver, shots, "export_gadgets")


def check_table_export(driver, install, pages):
    """Beside the more/fewer links the administrator finds the table's rows
    as comma-separated text: every row of the folders, with the log's
    counts."""
    driver.get(install.url("?view+zoom"))
    open_view(driver, "Folders")
    links = {a.text.strip(): a.get_attribute("href") for a in driver.find_elements("tag name", "a")}
    assert "export shown rows" in links and "export all rows" in links, sorted(links)
    # A browser saves the text as a file: it is fetched with the browser's login.
    cookies = "; ".join("%s=%s" % (c["name"], c["value"]) for c in driver.get_cookies())
    request = urllib.request.Request(links["export all rows"], headers={"Cookie": cookies})
    with urllib.request.urlopen(request, timeout=60) as answer:
        assert answer.headers.get_content_type() == "text/csv", answer.headers
        lines = list(csv.reader(io.StringIO(answer.read().decode())))
    assert lines[0][:3] == ["Page", "Hits", "Page views"], lines[0]
    rows = {line[0]: line[1:] for line in lines[1:] if line}
    # All rows, not the ten shown: every folder of the site's top level.
    folders = {"/" + page.split("/")[1] + "/" for page in pages if page.count("/") > 1}
    assert folders <= set(rows) and len(rows) > 10, (sorted(rows), sorted(folders))
    for label, cells in rows.items():
        assert (number(cells[0]), number(cells[1])) == counts_of(pages, label), (label, cells)


def check_views_editor(driver, install, shots):
    """The views editor offers an element's sort orders by the profile's
    entries, as the report's own sort menu does: "by hits"."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    log_in(driver, install, PASSWORD, "?editoptions+zoom+statsviews")
    click_and_load(driver, driver.find_element(By.NAME, "expand this view (1)"))
    click_and_load(driver, driver.find_element(By.NAME, "expand this subview (1,0)"))
    menus = [Select(select) for select in driver.find_elements(By.TAG_NAME, "select")
             if "sortBy" in (select.get_attribute("name") or "")]
    assert menus, "no sort menu"
    offered = [option.text.strip() for option in menus[0].options]
    assert "by hits" in offered and "by page views" in offered, offered
    assert "by defaults" not in driver.page_source
    screenshot(driver, shots, "views_editor")


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        log = install.info("zoom.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                        "--lines", "1500", "--days", "3", "-o", log], check=True)
        os.makedirs(install.info("Configs"), exist_ok=True)
        with open(os.path.join(SOURCE_DIR, "examples", "profiles", "combined")) as f:
            profile = f.read()
        with open(install.info("Configs/zoom"), "w") as f:
            f.write(profile + VIEWS)
        install.run("-rfcf", "zoom", "-lsu", log, "-cm", "cd")
        pages = log_pages(log)
        install.start()
        driver = browser()
        try:
            check_online(driver, install, pages, shots)
            check_top_pages(driver, install, pages, shots)
            check_wildcard(driver, install, pages)
            check_export(driver, install, pages, shots)
            check_views_editor(driver, install, shots)
            check_table_export(driver, install, pages)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
