"""Every default view of a profile, online and as a static export, as a person
meets them: the profile is built from a generated log and exported with
-cm ghf; one browser opens each view of its sidebar through the server, then
every page of the export folder from file:// URLs. No page may show a console
error or a broken image, no export page may link back to the server or to a
file the folder lacks, the export offers the same views as the server, and
the Overview's totals are the generator's counts. A screenshot of each page
is saved."""

import json
import os
import re
import subprocess
import sys
import urllib.parse

from brindle_browser import (BrindleInstall, SOURCE_DIR, assert_page_clean, browser, screenshot,
                             sidebar_views)


def write_sample_log(path, truth):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", "600", "--days", "2", "--seed", "4", "-o", path,
                    "--truth", truth], check=True)
    with open(truth) as f:
        return json.load(f)


def page_references(driver):
    """Every URL the page's links, images and forms point to."""
    return driver.execute_script("""
        return [...Array.from(document.links).map(a => a.href),
                ...Array.from(document.images).map(i => i.src),
                ...Array.from(document.forms).map(f => f.action)];""")


def check_export_references(driver, folder, server_url, page):
    """Each reference of a static page stays inside the folder and names a
    file there; links out to the sites of the log are no fault."""
    for target in page_references(driver):
        assert not target.startswith(server_url), (page, target)
        assert "127.0.0.1" not in target and "localhost" not in target, (page, target)
        if not target.startswith("file://"):
            assert target.startswith(("http://", "https://", "mailto:", "javascript:")), (page, target)
            continue
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        assert os.path.dirname(path).startswith(folder), (page, target)
        assert os.path.isfile(path), (page, target)


def overview_totals(driver):
    """The hits and page views the Overview shows."""
    text = driver.find_element("tag name", "body").text
    found = {}
    for key, label in (("hits", "Total hits"), ("page_views", "Total page views")):
        match = re.search(label + r":?\s*([0-9,]+)", text)
        assert match, (label, text)
        found[key] = int(match.group(1).replace(",", ""))
    return found


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        log, truth_path = install.info("sample.log"), install.info("sample.json")
        truth = write_sample_log(log, truth_path)
        install.build_profile("sample", log)
        install.run("-rfcf", "sample", "-cm", "ghf")
        folder = install.info("Offline/sample")
        install.start()
        driver = browser()
        try:
            # Online: every view the sidebar lists, through the server.
            driver.get(install.url("?view+sample"))
            online = sidebar_views(driver)
            assert online and online[0][0] == "Overview", online
            assert overview_totals(driver) == {k: truth[k] for k in ("hits", "page_views")}
            for number, (name, href) in enumerate(online):
                if href:
                    driver.get(href)
                assert_page_clean(driver)
                screenshot(driver, shots, "online_view_%02d" % number)

            # The export: index.html forwards to the Overview.
            from selenium.webdriver.support.ui import WebDriverWait
            driver.get("file://" + os.path.join(folder, "index.html"))
            WebDriverWait(driver, 120).until(
                lambda d: re.search(r"/[0-9a-f]{20}\.html$", d.current_url))
            WebDriverWait(driver, 120).until(
                lambda d: d.execute_script("return document.readyState") == "complete")
            assert overview_totals(driver) == {k: truth[k] for k in ("hits", "page_views")}
            offline = sidebar_views(driver)
            assert [name for name, _ in offline] == [name for name, _ in online], (offline, online)

            pages = sorted(name for name in os.listdir(folder) if name.endswith(".html"))
            assert len(pages) > len(online), pages
            for name in pages:
                driver.get("file://" + os.path.join(folder, name))
                if name != "index.html":
                    assert_page_clean(driver)
                    check_export_references(driver, folder, install.url(), name)
                screenshot(driver, shots, "export_" + name[:-5])
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
