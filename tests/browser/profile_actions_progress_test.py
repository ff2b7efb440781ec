"""Every database action of a profile's page, clicked in chromium with the
installation's own progress display (use_progress_bar on, as installed):

- each click (Generate HTML Files, Add Log Data, Update, Rebuild, Database
  Information, View Reports, Remove Old Data, Send a Report by E-mail) is
  answered by a page the browser shows (the progress display first, when the
  action reports progress), never a broken answer, and ends where the action
  ends (the profile's page, the reports, the mail sent);
- Generate HTML Files answers with the progress display and writes the export;
- Add Log Data, with either of its two Add buttons, reads the log typed on its
  Log Source page into the profile's database: the Overview's total grows by
  the log's lines, and the profile itself keeps no trace of the added log.

The server's progress clock steps one second per reading, so every action
shows its progress display however quickly it runs."""

import os
import subprocess
import sys
import tempfile

from brindle_browser import (BrindleInstall, assert_page_clean, browser, click_and_load,
                             log_in, screenshot, set_admin_password)
from end_to_end import SmtpSink
from quick_start_test import entry_lines, overview_totals

PASSWORD = "progress-actions"
NAME = "name"
XPATH = "xpath"
LINK = "partial link text"
GENERATOR = "/work/shared/tools/gen_combined_log.py"


def make_log(path, lines, start, seed):
    subprocess.run(["/usr/bin/python3", GENERATOR, "--lines", str(lines), "--days", "2",
                    "--start", start, "--seed", str(seed), "-o", path], check=True)


def body(driver):
    return driver.find_element("tag name", "body").text


def assert_shown(driver, what):
    """The browser shows a page of the server, not its own error page."""
    assert driver.current_url.startswith("http://127.0.0.1"), (what, driver.current_url)
    assert "ERR_" not in driver.page_source, (what, body(driver)[:600])
    assert "Error" not in driver.title, (what, body(driver)[:2000])


def wait_for_text(driver, text, what, timeout=300):
    """Waits while the progress display reloads itself until text shows."""
    from selenium.webdriver.support.ui import WebDriverWait
    seen = []

    def shown(d):
        assert_shown(d, what)
        seen.append(d.title)
        return text in d.page_source
    WebDriverWait(driver, timeout).until(shown)
    return seen


def open_profile(driver, install):
    driver.get(install.url("?open+site"))
    assert_shown(driver, "the profile's page")


def last_operation(driver):
    return driver.find_element(XPATH, "//td[@bgcolor='#e0e0e0']/pre").text


def total_hits(driver, install):
    driver.get(install.url("?view+site"))
    totals = overview_totals(driver)
    assert totals, body(driver)[:2000]
    return next(iter(totals.values()))


def run_action(driver, install, shots, label, done_text, before_wait=None):
    """Clicks label on the profile's page and follows the answer to the
    profile's page that reports done_text; the titles the browser showed."""
    open_profile(driver, install)
    click_and_load(driver, driver.find_element(LINK, label), timeout=300)
    assert_shown(driver, label)
    titles = [driver.title]
    if before_wait:
        before_wait(driver)
        titles.append(driver.title)
    titles += wait_for_text(driver, done_text, label)
    assert_page_clean(driver, images=False)
    tag = label.lower().replace(" ", "_")
    screenshot(driver, shots, "progress_actions_" + tag)
    return titles


def type_password(driver):
    driver.find_element(NAME, "password").send_keys(PASSWORD)
    click_and_load(driver, driver.find_element(NAME, "next"), timeout=300)
    assert_shown(driver, "Rebuild Database")


def add_log_data(driver, install, shots, log, button):
    """Add Log Data for log with the button-th of the page's Add buttons."""
    open_profile(driver, install)
    click_and_load(driver, driver.find_element(LINK, "Add Log Data"))
    assert driver.title == "Log Source", driver.title
    path = driver.find_element(NAME, "treevar_logsource_pathname_0")
    path.clear()
    path.send_keys(log)
    buttons = driver.find_elements(NAME, "cgionly_addlogfinish")
    assert len(buttons) == 2, [b.get_attribute("value") for b in buttons]
    click_and_load(driver, buttons[button], timeout=300)
    assert_shown(driver, "Add Log Data")
    assert driver.title != "Log Source", "the Log Source page came back"
    wait_for_text(driver, "%d log entries added" % entry_lines(log), "Add Log Data")
    assert "Updated database" in last_operation(driver), last_operation(driver)
    screenshot(driver, shots, "progress_actions_add_log_data_%d" % button)


def main(binary, shots):
    with BrindleInstall(binary) as install, tempfile.TemporaryDirectory() as work:
        # The installation's own default, which the browser tests' folder turns off.
        install.set_preference("use_progress_bar", "true")
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        first, second, third = (os.path.join(work, name + ".log")
                                for name in ("first", "second", "third"))
        make_log(first, 300, "2024-09-01", 1)
        make_log(second, 40, "2024-09-10", 2)
        make_log(third, 25, "2024-09-20", 3)
        # Every field cross-referenced with the date: its old data can go.
        install.build_profile_keeping_source("site", first, "combined-expiring")
        profile_file = install.info("Configs/site")
        with open(profile_file) as f:
            profile_before = f.read()
        sink = SmtpSink(work)
        install.start(environment={"BRINDLE_TEST_STEPPING_PROGRESS_CLOCK": "1"})
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            hits = total_hits(driver, install)
            assert hits == entry_lines(first), (hits, entry_lines(first))

            # Generate HTML Files: the progress display, then the export.
            titles = run_action(driver, install, shots, "Generate HTML Files",
                                "Generated static report pages")
            assert any(t.startswith("Configuration Status") for t in titles), titles
            export = install.info("Offline/site/index.html")
            assert os.path.exists(export), os.listdir(install.info("Offline"))

            # Add Log Data, by the page's own Add button, then the wizard's.
            add_log_data(driver, install, shots, second, 0)
            assert total_hits(driver, install) == hits + entry_lines(second)
            add_log_data(driver, install, shots, third, 1)
            hits += entry_lines(second) + entry_lines(third)
            assert total_hits(driver, install) == hits
            with open(profile_file) as f:
                assert f.read() == profile_before, "Add Log Data changed the profile"

            # The other actions with the progress display on.
            run_action(driver, install, shots, "Update Database", "Updated database")
            run_action(driver, install, shots, "Rebuild Database",
                       "%d log entries added" % entry_lines(first), before_wait=type_password)
            hits = entry_lines(first)
            assert "Rebuilt database" in last_operation(driver), last_operation(driver)
            run_action(driver, install, shots, "Database Information", "Database built")
            run_action(driver, install, shots, "View Reports", "Overview")

            # Remove Old Data, once the profile says up to when.
            driver.get(install.url("?editoptions+site+database"))
            field = driver.find_element(NAME, "edd")
            field.clear()
            field.send_keys("01/Sep/2024 23:59:59")
            click_and_load(driver, driver.find_element("id", "save"))
            run_action(driver, install, shots, "Remove Old Data", "Add Log Data")
            before = hits
            hits = total_hits(driver, install)
            assert 0 < hits < before, (hits, before)

            driver.get(install.url("?editoptions+site+network"))
            for name, value in (("ssh", "127.0.0.1:%d" % sink.port),
                                ("vea", "reports@example.test"), ("ra", "brindle@example.test")):
                field = driver.find_element(NAME, name)
                field.clear()
                field.send_keys(value)
            click_and_load(driver, driver.find_element("id", "save"))
            open_profile(driver, install)
            click_and_load(driver, driver.find_element(LINK, "Send a Report by E-mail"),
                           timeout=300)
            assert_shown(driver, "Send a Report by E-mail")
            assert sink.message()["To"] == "reports@example.test"
        except Exception:
            screenshot(driver, shots, "progress_actions_failed")
            raise
        finally:
            driver.quit()
            sink.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
