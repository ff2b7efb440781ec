"""Schedule entries whose values the Scheduler offers no choice for (an hour
24, a minute 60, an action Brindle does not know), written by hand, as the
administrator meets them in chromium:

- the Scheduler page names each one with the file and its line, and its
  choice shows the value as written, selected;
- "Save Changes" clicked with nothing changed keeps every one as written
  (before, the hour 24 was saved as "*", every hour, and the action as
  update_database);
- a value chosen on the page replaces the written one, and the others stay."""

import sys

from selenium.webdriver.support.ui import Select

from brindle_browser import (BrindleInstall, add_profile, browser, click_and_load, log_in,
                             screenshot, set_admin_password)

PASSWORD = "schedule-values"
WRITTEN = ('scheduled "site" "update_database" * * * 24 0 "expanded"\n'
           'scheduled "site" "expire_database" * * * 3 60 "expanded"\n'
           'scheduled "site" "frobnicate" * * * 4 0 "expanded"\n'
           'scheduled "site" "update_database" * * * 5 30 "collapsed"\n')
AS_WRITTEN = " (as written in the schedule file)"


def body(driver):
    return driver.find_element("tag name", "body").text


def open_scheduler(driver, install):
    driver.get(install.url("?mainmenu"))
    click_and_load(driver, driver.find_element("partial link text", "Scheduler"))
    assert driver.title == "Scheduler", body(driver)[:2000]


def shown(driver, name):
    return Select(driver.find_element("name", "treevar_scheduledaction_" + name)) \
        .first_selected_option.text


def saved(install):
    with open(install.info("schedule")) as f:
        return f.read()


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        add_profile(install, "site")
        with open(install.info("schedule"), "w") as f:
            f.write(WRITTEN)
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            open_scheduler(driver, install)
            text = body(driver)
            for line, what in ((1, 'hour "24"'), (2, 'minute "60"'), (3, 'action "frobnicate"')):
                assert f"Line {line} of the schedule file" in text and what in text, text[:3000]
            assert shown(driver, "hour_0") == "24" + AS_WRITTEN, shown(driver, "hour_0")
            assert shown(driver, "minute_1") == "60" + AS_WRITTEN, shown(driver, "minute_1")
            assert shown(driver, "configmode_2") == "frobnicate" + AS_WRITTEN
            screenshot(driver, shots, "schedule_values_as_written")

            click_and_load(driver, driver.find_element("id", "save"))
            assert driver.title == "Scheduler", body(driver)[:2000]
            assert saved(install) == WRITTEN, saved(install)

            # The administrator chooses midnight for the first entry.
            Select(driver.find_element("name", "treevar_scheduledaction_hour_0")) \
                .select_by_visible_text("00")
            click_and_load(driver, driver.find_element("id", "save"))
            lines = saved(install).splitlines()
            assert lines[0] == 'scheduled "site" "update_database" * * * 0 0 "expanded"', lines
            assert lines[1:] == WRITTEN.splitlines()[1:], lines
            text = body(driver)
            assert 'hour "24"' not in text and 'minute "60"' in text, text[:3000]
            screenshot(driver, shots, "schedule_values_changed")
        except Exception:
            screenshot(driver, shots, "schedule_values_failed")
            raise
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
