"""Brindle as a CGI program of Debian's lighttpd, installed with the README's
commands (tests/browser/cgi_install.py), walked in chromium as its
administrator meets it: the first run with the setup token read from the file
the page names, as the web server's user; the folder for the pictures; Quick
Start for a generated log, whose Save builds the database with its progress
written into the page; the reports; a rebuild behind the password
confirmation; an update from the command line as the README gives it; then
the crawler walks every page, link and form over lighttpd as a reader and as
the administrator. The same program copied into the document root, or into a
folder the web server serves, refuses its first run, and its
LogAnalysisInfo folder keeps nothing to fetch."""

import os
import re
import sys
import urllib.parse

from brindle_browser import assert_page_clean, browser, click_and_load, screenshot, wait_for_new_page
from cgi_install import CgiInstall, require_lighttpd, server_user_name
import crawler_test
from quick_start_test import build_again, overview_totals

NAME = "name"
CSS = "css selector"
PASSWORD = "secret"
PROFILE = "combined"
LOG_LINES = 4000


def sample_log(install):
    import subprocess
    path = os.path.join(install.top, "logs", "access.log")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([sys.executable, os.path.join(crawler_test.SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", str(LOG_LINES), "-o", path], check=True)
    os.chmod(os.path.dirname(path), 0o755)
    os.chmod(path, 0o644)
    return path


def click(driver, name):
    click_and_load(driver, driver.find_elements(NAME, name)[0], timeout=300)


def first_run(driver, install, shots):
    """The first page names the token's file and the user who can read it; the
    token, read as the README says, lets the password be chosen."""
    driver.get(install.url())
    page = driver.page_source
    token_file = install.info("IPC/SetupToken")
    assert token_file in page and server_user_name() in page, page
    assert "printed where" not in page, page
    screenshot(driver, shots, "cgi_1_first_run")
    token = install.shell("runuser -u www-data -- cat " + token_file.replace(install.top + "/cgi-bin",
                                                                            "/usr/lib/cgi-bin")).strip()
    driver.find_element(NAME, "setup_token").send_keys(token)
    driver.find_element(NAME, "password1").send_keys(PASSWORD)
    driver.find_element(NAME, "password2").send_keys(PASSWORD)
    click(driver, "quickstart")


def server_folder(driver, install, shots):
    """The folder for the pictures, offered in the document root with its
    address; the check page shows the picture written there."""
    assert "Statistics Server Folder" in driver.title, driver.page_source
    assert_page_clean(driver)
    url = driver.find_element(NAME, "ssu").get_attribute("value")
    assert url == install.origin() + "/brindle/", url
    # The README's folder, which its commands made for the web server's user
    # (lighttpd names no document root to an aliased CGI folder).
    folder = driver.find_element(NAME, "ssd")
    folder.clear()
    folder.send_keys(os.path.join(install.document_root, "brindle"))
    screenshot(driver, shots, "cgi_2_server_folder")
    click(driver, "next")
    assert_page_clean(driver)
    screenshot(driver, shots, "cgi_3_server_folder_check")
    click(driver, "finish")


def quick_start(driver, install, shots, log):
    """Quick Start: the log, the format, the counts, the name; Save builds the
    database, its progress lines written into the page as it goes."""
    from selenium.webdriver.support.ui import WebDriverWait

    fields = driver.find_elements(CSS, "input[name^='treevar_logsource_pathname']")
    assert len(fields) == 1, driver.page_source
    fields[0].clear()
    fields[0].send_keys(log)
    click(driver, "next")
    if driver.find_elements(NAME, "lff") and driver.find_element(NAME, "lff").tag_name == "select":
        click(driver, "next")
    hits = driver.find_elements(CSS, "input[type=checkbox][name='ch']")
    assert hits, driver.page_source
    if not hits[0].is_selected():
        hits[0].click()
    click(driver, "next")
    name = driver.find_element(NAME, "cn")
    name.clear()
    name.send_keys(PROFILE)
    screenshot(driver, shots, "cgi_4_quick_start_name")
    click(driver, "save")
    # The page streams in as the build goes: a person reads it once its
    # result is there (until then the browser may still show a document with
    # nothing in it yet).
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
    page = driver.page_source
    # The build's progress, written into this very page before its result.
    assert re.search(r"<font size=\"?-2\"?[^>]*>[^<]*\d+%</font>", page), page[:3000]
    assert "Rebuilt database" in page and "%d log entries added" % LOG_LINES in page, page[-3000:]
    screenshot(driver, shots, "cgi_5_built")


def reports(driver, install, shots):
    driver.get(install.url("?view+" + PROFILE))
    totals = overview_totals(driver)
    assert totals and next(iter(totals.values())) == LOG_LINES, (totals, driver.page_source[:3000])
    assert_page_clean(driver)
    screenshot(driver, shots, "cgi_9_overview")


# (layout, where its LogAnalysisInfo answers, a text of the refusal): the
# program in the document root, and in a folder the web server maps to an
# address, running its .cgi files and serving the rest.
SERVED_LAYOUTS = [
    ("document_root", "/LogAnalysisInfo/", "inside the web server's document root"),
    ("aliased", "/stats/LogAnalysisInfo/", "the web server hands out the files"),
]


def served_folder_installs(binary, shots):
    """A LogAnalysisInfo folder the web server would serve: nothing of it is
    served, and the first run is refused with a page that says why and
    what to do."""
    for layout, served_at, refusal in SERVED_LAYOUTS:
        with CgiInstall(binary, layout=layout) as install:
            install.start()
            status, page = install.get()
            text = re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", page))
            assert status == 403, (layout, status, text[:2000])
            assert refusal in text and "LogAnalysisInfoDirLoc" in text, (layout, text[:3000])
            assert "setup_token" not in page, page[:3000]
            for name in ("IPC/SetupToken", "AdminPassword", "FormSecret"):
                status, body = install.get(path=served_at + name)
                assert status == 404, (layout, name, status, body[:500])
            # The refused folder keeps nothing, not even the deny file that
            # did not keep it from being served.
            assert os.listdir(install.info()) == [], (layout, os.listdir(install.info()))
            driver = browser()
            try:
                driver.get(install.url())
                screenshot(driver, shots, "cgi_0_refused_%s" % layout)
            finally:
                driver.quit()
    print("program in the document root or in a served folder: the first run refused, nothing served")


def main(binary, shots):
    require_lighttpd()
    os.makedirs(shots, exist_ok=True)
    served_folder_installs(binary, shots)
    # Every progress update finds the display's interval passed: the build
    # writes its progress into the page however quickly it runs.
    with CgiInstall(binary, environment={"BRINDLE_TEST_STEPPING_PROGRESS_CLOCK": "1"}) as install:
        log = sample_log(install)
        install.start()
        # Nothing of the folder beside the program is sent as a file.
        status, body = install.get(path="/cgi-bin/brindle/LogAnalysisInfo/IPC/Version")
        assert status >= 400 and "Brindle" not in body, (status, body[:300])
        driver = browser()
        try:
            first_run(driver, install, shots)
            quick_start(driver, install, shots, log)
            # The first menu shows its pictures before their folder is chosen;
            # its first form asks for that folder.
            driver.get(install.url())
            assert "cgionly_adminmenuoption" in driver.page_source, driver.page_source[:2000]
            assert_page_clean(driver)
            screenshot(driver, shots, "cgi_6_first_menu")
            old = driver.find_element("tag name", "html")
            driver.execute_script("menuClick('scheduling');")
            wait_for_new_page(driver, old)
            server_folder(driver, install, shots)
            reports(driver, install, shots)
            build_again(driver, shots, install, "cgi", PROFILE, log)
            print("first run, pictures folder, Quick Start, progress, reports and rebuild walked")
        finally:
            driver.quit()
        # The README's update, as the web server's user.
        with open(log, "a") as f:
            f.write(open(log).read().split("\n", 1)[0] + "\n")
        install.shell("runuser -u www-data -- /usr/lib/cgi-bin/brindle/brindle -rfcf combined -cm ud")
        crawler_test.PASSWORD = PASSWORD
        crawl(install, shots)


def crawl(install, shots):
    """The crawler's walk of the reports and the administration, over lighttpd."""
    seeds = [crawler_test.Request(install.url("?view+" + PROFILE))]
    failing = []
    for role in ("reader", "administrator"):
        crawler = crawler_test.Crawler(install, role)
        crawler.origin = install.origin()
        role_seeds = list(seeds)
        if role == "administrator":
            crawler.log_in()
            role_seeds.insert(0, crawler_test.Request(install.url("")))
        counts = crawler.crawl(role_seeds, crawler_test.PAGES_PER_PROFILE)
        print("%s: %d pages, %d pictures; %s" % (role, len(crawler.pages), len(crawler.picture_seen),
                                                 dict(counts)))
        failing += crawler_test.report_failures(crawler, shots)
    assert not failing, "%d failing pages" % len(failing)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
