"""The administrator's forms through the form dispatcher, as a person meets
them: the administrator logs in on the login page, opens the sample
profile's Database Information (its folder size is what du says, within a
block) and scans its log source (the counts are the log's lines; nothing is
built), then adds a scheduled "update the database" for the sample profile
in the Scheduler for the coming minute; the server's scheduler runs it, the
TaskLog shows the run, and the database's totals grow by the lines appended
to the log meanwhile. A page of another site that posts a form to the engine
changes nothing. Screenshots are saved."""

import os
import re
import subprocess
import sys
import time

from brindle_browser import (serve_page, task_log, BrindleInstall, SOURCE_DIR,
                             add_profile_with_log_source, assert_page_clean, browser,
                             click_and_load, log_in, screenshot, set_admin_password)

PASSWORD = "dispatcher-test"


def write_sample_log(path, lines, days=2):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", str(lines), "--days", str(days), "-o", path], check=True)


def hits(install):
    out = install.run("-rfcf", "sample", "-gh", "t").stdout
    match = re.search(r"hits: (\d+)", out)
    assert match, out
    return int(match.group(1))


def du_bytes(folder):
    out = subprocess.run(["du", "-s", "-B1", folder], capture_output=True, text=True,
                         check=True).stdout
    return int(out.split()[0])


def row_value(driver, label):
    from selenium.webdriver.common.by import By
    for row in driver.find_elements(By.CSS_SELECTOR, "table.database_info tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if len(cells) == 2 and cells[0].text.strip().rstrip(":") == label:
            return cells[1].text
    raise AssertionError("no row %r in:\n%s" % (label, driver.page_source))


def foreign_site(engine_url, fields):
    """A server on another port whose one page posts fields to the engine by itself."""
    inputs = "".join('<input type="hidden" name="%s" value="%s">' % item for item in fields)
    page = ('<html><body><form id="f" method="POST" action="%s">%s</form>'
            '<script>document.getElementById("f").submit();</script></body></html>'
            % (engine_url, inputs)).encode()

    return serve_page("127.0.0.1", page)


def main(binary, shots):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "access.log")
        write_sample_log(log, 2000)
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        # The profile keeps its log source, so that a scheduled run finds it.
        add_profile_with_log_source(install, "sample", log)
        install.run("-rfcf", "sample", "-cm", "cd")
        before = hits(install)
        install.start()
        driver = browser()
        try:
            # The login page, reached from the main menu's address.
            log_in(driver, install, PASSWORD, "?mainmenu")
            assert driver.title == "Administrative Menu", driver.title

            click_and_load(driver, driver.find_element(By.LINK_TEXT, "sample"))
            click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "Database Information"))
            assert driver.title == "Database Information", driver.title
            assert row_value(driver, "Profile") == "sample"
            assert row_value(driver, "Database built") == "yes"
            folder = install.info("Databases/sample")
            shown = int(re.search(r"\((\d+) bytes\)",
                                  row_value(driver, "Size of the database folder on disk")).group(1))
            assert abs(shown - du_bytes(folder)) <= 4096, (shown, du_bytes(folder))
            assert "?rfcf+%22sample%22+cm+vs" in row_value(driver, "Address of the reports")
            screenshot(driver, shots, "dispatcher_database_info")
            assert_page_clean(driver)

            # The scan reads the whole log and builds nothing: its counts are
            # the log's lines, its file row the log's size, and the database's
            # totals stay as they were.
            click_and_load(driver, driver.find_element(By.NAME, "cgionly_scanlogsource"))
            assert driver.title == "Database Information", driver.title
            with open(log) as f:
                lines = sum(1 for _ in f)
            assert row_value(driver, "Log entries read") == str(lines), driver.page_source
            assert row_value(driver, "Log entries accepted") == str(lines), driver.page_source
            files = row_value(driver, "Log files the source matches")
            assert log in files, files
            assert "(%d bytes)" % os.path.getsize(log) in files, files
            assert row_value(driver, "Profile") == "sample"
            screenshot(driver, shots, "dispatcher_database_scan")
            assert_page_clean(driver)
            assert hits(install) == before, (before, hits(install))

            # Lines appended to the log wait for the scheduled update.
            extra = os.path.join(install.folder, "extra.log")
            write_sample_log(extra, 300, days=1)
            with open(extra) as f:
                appended = f.read()
            with open(log, "a") as f:
                f.write(appended)

            # The Scheduler: a new action, opened, set for a minute soon to come.
            driver.get(install.url("?mainmenu"))
            click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "Scheduler"))
            assert driver.title == "Scheduler", driver.title
            click_and_load(driver, driver.find_element(By.NAME, "duplicate this scheduled action (0)"))
            click_and_load(driver, driver.find_element(By.NAME, "expand this scheduled action (0)"))
            when = time.localtime(time.time() + 90)
            Select(driver.find_element(By.NAME, "treevar_scheduledaction_hour_0")) \
                .select_by_visible_text("%02d" % when.tm_hour)
            Select(driver.find_element(By.NAME, "treevar_scheduledaction_minute_0")) \
                .select_by_visible_text("%02d" % when.tm_min)
            Select(driver.find_element(By.NAME, "treevar_scheduledaction_configname_0")) \
                .select_by_visible_text("sample")
            Select(driver.find_element(By.NAME, "treevar_scheduledaction_configmode_0")) \
                .select_by_visible_text("Update the database")
            click_and_load(driver, driver.find_element(By.ID, "save"))
            with open(install.info("schedule")) as f:
                schedule = f.read()
            assert schedule == 'scheduled "sample" "update_database" * * * %d %d "expanded"\n' % (
                when.tm_hour, when.tm_min), schedule
            screenshot(driver, shots, "dispatcher_scheduler")
            assert_page_clean(driver)

            # A page of another site posts a schedule change and a rebuild.
            logged = len(task_log(install))
            site = foreign_site(install.url(), [("using_scheduler", "using_scheduler"),
                                                ("duplicate this scheduled action (0).x", "1"),
                                                ("cgionly_configmenuoption", "rebuilddb"),
                                                ("rfcf", "sample")])
            try:
                # The page posts at once: the engine's answer replaces it.
                driver.get("http://127.0.0.1:%d/" % site.server_port)
                WebDriverWait(driver, 60).until(
                    lambda d: d.current_url.startswith(install.url()) and
                    d.execute_script("return document.readyState") == "complete")
            finally:
                site.shutdown()
            with open(install.info("schedule")) as f:
                assert f.read() == schedule
            assert "create_database" not in task_log(install)[logged:], task_log(install)[logged:]

            # The lines appended before the scheduled minute reach the database.
            deadline = time.time() + 180
            ran = ""
            while time.time() < deadline:
                text = task_log(install)
                if re.search(r"END_TASK[^\n]*update_database[^\n]*sample", text) or \
                        re.search(r"END_TASK[^\n]*sample[^\n]*update_database", text):
                    ran = text
                    break
                time.sleep(1)
            assert "RUN_SCHEDULED_TASK" in task_log(install), task_log(install)
            assert ran, task_log(install)
            assert hits(install) == before + appended.count("\n"), (before, hits(install), ran)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
