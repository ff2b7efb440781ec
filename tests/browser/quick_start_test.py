"""A new user's first profile, in a real browser, from an empty LogAnalysisInfo:
the setup token and the administrator password, then Quick Start with the
path of a real log (an IIS W3C log, then a Squid log, one installation each):
Show Matches lists the file, the detected format is the one offered first (or
taken without asking), the level of detail (hits ticked; bandwidth offered
only for the log whose lines hold sizes), the name; Save creates the
profile and builds its database at once (the build's progress display, under
a progress clock that steps a second at every reading, then its result on the
profile's page), and its Overview shows as many entries as the log has
entry lines, counted here. The hits asked for show: the IIS log's Top server
responses has a Hits column, whose counts (404s, 304s, 200s...) are the log's. A
screenshot of every wizard page is saved."""

import os
import re
import sys

from brindle_browser import (SOURCE_DIR, BrindleInstall, assert_page_clean, browser,
                             click_and_load, console_errors, label_column, report_tables,
                             screenshot, shared_log, sidebar_views)

NAME = "name"  # selenium's By.NAME
CSS = "css selector"

# (log file, short tag, a word the detected format's name holds, profile name,
# whether every report is kept day by day, whether the database is then built
# again, whether the build's progress display is shown, whether the log's
# lines hold their sizes). The IIS log also fits the IIS SMTP format (same
# header lines): the web server's format comes first.
LOGS = [
    ("iis-w3c-webknowit.log.gz", "iis", "web server", "Know It IIS", True, False, True, False),
    ("squid-native-skybodrik.log", "squid", "squid", "Proxy", False, True, False, True),
]


def entry_lines(path):
    """Lines that are neither empty nor "#" header lines: one entry each."""
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return sum(1 for line in f if line.strip() and not line.startswith(b"#"))


def w3c_status_hits(path):
    """{status: entries} of a W3C log (its "#Fields:" lines name the columns),
    or None for a log of another kind."""
    import collections
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    counts, fields = collections.Counter(), None
    with opener(path, "rt", newline="") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("#Fields:"):
                fields = line.split()[1:]
            elif line and not line.startswith("#") and fields and "sc-status" in fields:
                counts[line.split(" ")[fields.index("sc-status")]] += 1
    return counts or None


def responses_hits(driver):
    """{response code: hits} of the Top server responses table (a label is
    the code and its meaning), whose Hits column must be there."""
    table = report_tables(driver)[0]
    headings = table[0]
    assert "Hits" in headings, headings
    at = headings.index("Hits")
    return {row[label_column(table)].split()[0]: int(row[at].split(" ")[0].replace(",", ""))
            for row in table[1:] if row and row[0].isdigit()}


def counting_boxes(driver):
    """The names of the counting check boxes a wizard page offers."""
    return {box.get_attribute("name") for box in driver.find_elements(CSS, "input[type=checkbox]")
            if box.get_attribute("name") in ("ch", "cpv", "cb", "cv")}


def click(driver, name):
    click_and_load(driver, driver.find_elements(NAME, name)[0])


def overview_totals(driver):
    """{label: number} of the Overview's "Total ..." rows."""
    rows = driver.execute_script("""
        return Array.from(document.querySelectorAll('tr')).map(r =>
          Array.from(r.children).map(c => c.innerText.trim())).filter(c => c.length == 2);""")
    totals = {}
    for label, value in rows:
        digits = value.replace(",", "").replace(" ", "")
        if label.startswith("Total") and digits.isdigit():
            totals[label.rstrip(":")] = int(digits)
    return totals


def build_again(driver, shots, install, tag, profile, log):
    """Rebuild Database on the profile's page: the page that asks for the
    administrator password comes first, and a wrong one keeps the database;
    the right one builds it again, with the same totals."""
    from urllib.parse import quote
    from selenium.webdriver.support.ui import WebDriverWait

    def database_files():
        """{path: (inode, modification time)} of every file of the databases."""
        found = {}
        for folder, _, names in os.walk(install.info("Databases")):
            for name in names:
                info = os.stat(os.path.join(folder, name))
                found[os.path.join(folder, name)] = (info.st_ino, info.st_mtime_ns)
        return found

    for password, confirmed in (("wrong", False), ("secret", True)):
        driver.get(install.url("?open+" + quote(profile)))
        # (The profile's page may offer it as "Build Database": the same entry.)
        links = driver.find_elements("link text", "Rebuild Database") or \
            driver.find_elements("link text", "Build Database")
        assert links, driver.page_source
        click_and_load(driver, links[0])
        field = driver.find_element(NAME, "password")
        assert field.get_attribute("value") == "", driver.page_source
        assert_page_clean(driver)
        screenshot(driver, shots, "quick_start_%s_11_erase_database" % tag)
        before = database_files()
        field.send_keys(password)
        click_and_load(driver, driver.find_element(NAME, "next"), timeout=300)
        if not confirmed:
            assert "not correct" in driver.page_source, driver.page_source
            assert database_files() == before
            # An error page, answered as a refusal (403).
            refused = console_errors(driver)
            assert refused and all("403 (Forbidden)" in e for e in refused), refused
    # The rebuild's page streams in as it goes (under CGI): its result ends it.
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
    screenshot(driver, shots, "quick_start_%s_12_rebuilt" % tag)
    driver.get(install.url("?view+" + quote(profile)))
    totals = overview_totals(driver)
    assert next(iter(totals.values())) == entry_lines(log), (totals, entry_lines(log))


def quick_start(binary, shots, log_name, tag, format_word, profile, day_by_day, rebuild,
                progress, sizes):
    log = shared_log(log_name)
    if not log:
        print("skipped: the shared test logs are missing")
        sys.exit(77)
    with BrindleInstall(binary) as install:
        assert not os.path.exists(install.info("Configs/" + profile))
        environment = {}
        if progress:
            # Every progress update finds the display's interval passed: the
            # build shows its progress page however quickly it runs.
            install.set_preference("use_progress_bar", "true")
            environment["BRINDLE_TEST_STEPPING_PROGRESS_CLOCK"] = "1"
        install.start(environment=environment)
        with open(install.info("IPC/SetupToken")) as f:
            token = f.read().strip()
        driver = browser()
        try:
            driver.get(install.url())
            screenshot(driver, shots, "quick_start_%s_1_password" % tag)
            driver.find_element(NAME, "setup_token").send_keys(token)
            driver.find_element(NAME, "password1").send_keys("secret")
            driver.find_element(NAME, "password2").send_keys("secret")
            click(driver, "quickstart")

            # The log source: one local source, whose pathname is typed.
            fields = driver.find_elements(CSS, "input[name^='treevar_logsource_pathname']")
            assert len(fields) == 1, driver.page_source
            assert_page_clean(driver, images=False)
            screenshot(driver, shots, "quick_start_%s_2_log_source" % tag)
            fields[0].clear()
            fields[0].send_keys(log)
            click(driver, "showmatches")
            assert os.path.basename(log) in driver.page_source, driver.page_source
            screenshot(driver, shots, "quick_start_%s_3_show_matches" % tag)
            click(driver, "next")

            # The format: offered first in the list, or taken without asking.
            selects = driver.find_elements(NAME, "lff")
            if selects and selects[0].tag_name == "select":
                from selenium.webdriver.support.ui import Select
                chosen = Select(selects[0]).first_selected_option.text.lower()
                assert format_word in chosen, chosen
                screenshot(driver, shots, "quick_start_%s_4_log_format" % tag)
                click(driver, "next")

            # The level of detail: counting every entry as a hit. Bandwidth
            # is offered only for a log whose lines hold their sizes.
            assert ("cb" in counting_boxes(driver)) == sizes, counting_boxes(driver)
            hits = driver.find_elements(CSS, "input[type=checkbox][name='ch']")
            assert hits, driver.page_source
            if not hits[0].is_selected():
                hits[0].click()
            if day_by_day:
                driver.find_element(CSS, "input[type=checkbox][name='cgionly_xref_datetime']").click()
            screenshot(driver, shots, "quick_start_%s_5_structure" % tag)
            click(driver, "next")

            name = driver.find_element(NAME, "cn")
            assert name.get_attribute("value") == "Untitled"
            assert ("cb" in counting_boxes(driver)) == sizes, counting_boxes(driver)
            name.clear()
            name.send_keys(profile)
            screenshot(driver, shots, "quick_start_%s_6_name" % tag)
            assert not os.path.exists(install.info("Databases/" + profile))
            # Save builds the database; the profile's page then says so.
            from selenium.webdriver.support.ui import WebDriverWait
            click_and_load(driver, driver.find_element(NAME, "save"), timeout=300)
            if progress:
                # The answer to Save is the build's progress display, which
                # reloads itself until the build has ended.
                assert driver.title.startswith("Configuration Status"), driver.page_source
                assert "Processing--Please Wait..." in driver.page_source, driver.page_source
                assert driver.find_elements(CSS, "input[type=submit][name^='cancel_id_']"), \
                    driver.page_source
                screenshot(driver, shots, "quick_start_%s_7_progress" % tag)
            WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
            assert os.path.exists(install.info("Databases/%s/config" % profile))
            with open(install.info("Configs/" + profile)) as f:
                saved = f.read()
            assert log in saved, saved
            assert "%d log entries added" % entry_lines(log) in driver.page_source, \
                driver.page_source
            assert_page_clean(driver, images=False)
            screenshot(driver, shots, "quick_start_%s_8_built" % tag)

            # The reports: the Overview counts every entry line.
            click_and_load(driver, driver.find_element("link text", "View Reports"))
            views = dict(sidebar_views(driver))
            # A profile kept day by day opens on its Calendar, the first view.
            assert ("Calendar" in views) == day_by_day, views
            if day_by_day:
                assert views["Calendar"] is None, views
                assert_page_clean(driver)
                screenshot(driver, shots, "quick_start_%s_9_calendar" % tag)
                driver.get(views["Overview"])
            totals = overview_totals(driver)
            assert totals, driver.page_source[:3000]
            first = next(iter(totals.values()))
            assert first == entry_lines(log), (totals, entry_lines(log))
            screenshot(driver, shots, "quick_start_%s_10_overview" % tag)
            assert "Top days" in views and "Top server responses" in views, views
            # Hits were asked for: every table shows them, and the responses
            # (most of them no page view: 404s, 304s) read the log's counts.
            truth = w3c_status_hits(log)
            if truth:
                driver.get(views["Top server responses"])
                # With the progress display on, the page comes after it.
                WebDriverWait(driver, 300).until(report_tables)
                assert_page_clean(driver)
                assert responses_hits(driver) == truth, (responses_hits(driver), truth)
                screenshot(driver, shots, "quick_start_%s_11_responses" % tag)
            if rebuild:
                build_again(driver, shots, install, tag, profile, log)
        finally:
            driver.quit()


def main(binary, shots):
    for log_name, tag, word, profile, day_by_day, rebuild, progress, sizes in LOGS:
        quick_start(binary, shots, log_name, tag, word, profile, day_by_day, rebuild, progress, sizes)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
