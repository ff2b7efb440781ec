"""A schedule file cut short inside an entry, as the administrator meets it in
chromium:

- the Scheduler page is the error that names the file and the line of the
  entry cut short, and offers no editor of scheduled actions;
- the editor's own form, posted with the login's token as the page would post
  it (a new action, a save), leaves the file byte for byte as it was;
- once the entry is completed the Scheduler lists both actions and saves."""

import sys

from brindle_browser import (BrindleInstall, add_profile, browser, click_and_load, log_in,
                             post_form, screenshot, set_admin_password)

PASSWORD = "damaged-schedule"
NAME = "name"
DAMAGED = ('scheduled "site" "update_database" * * * 4 0 "collapsed"\n'
           '\n'
           'scheduled "site" "expire_database" * 1\n'
           '  * 5\n')
MENDED = ('scheduled "site" "update_database" * * * 4 0 "collapsed"\n'
          'scheduled "site" "expire_database" * 1 * 5 30 "collapsed"\n')


def body(driver):
    return driver.find_element("tag name", "body").text


def open_scheduler(driver, install):
    driver.get(install.url("?mainmenu"))
    click_and_load(driver, driver.find_element("partial link text", "Scheduler"))


def post_editor_form(driver, fields):
    """Posts the editor's fields with the page's token, as the Scheduler's own
    form sends them."""
    token = driver.find_element(NAME, "cgionly_form_token").get_attribute("value")
    post_form(driver, "brindle", dict(fields, cgionly_form_token=token))


def assert_damage_shown(driver, schedule):
    text = body(driver)
    assert driver.title != "Scheduler", text[:2000]
    assert "schedule" in text and "line 3" in text and "nine values" in text, text[:2000]
    assert schedule in text or "LogAnalysisInfo/schedule" in text, text[:2000]
    editor = driver.find_elements("css selector", "input[name^='duplicate this scheduled']")
    assert not editor and "using_scheduler" not in driver.page_source, driver.page_source[:3000]


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        add_profile(install, "site")
        schedule = install.info("schedule")
        with open(schedule, "w") as f:
            f.write(DAMAGED)
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            open_scheduler(driver, install)
            assert_damage_shown(driver, schedule)
            screenshot(driver, shots, "damaged_schedule_error")

            # What the editor's buttons post: a new action, then a save.
            for fields in ({"using_scheduler": "using_scheduler",
                            "duplicate this scheduled action (0)": "+"},
                           {"using_scheduler": "using_scheduler", "cgionly_schedsave": "Save"}):
                post_editor_form(driver, fields)
                assert_damage_shown(driver, schedule)
                with open(schedule) as f:
                    assert f.read() == DAMAGED, "the damaged schedule was rewritten"

            with open(schedule, "w") as f:
                f.write(MENDED)
            open_scheduler(driver, install)
            assert driver.title == "Scheduler", body(driver)[:2000]
            text = body(driver)
            assert text.count("site") >= 2, text
            click_and_load(driver, driver.find_element("id", "save"))
            assert driver.title == "Scheduler", body(driver)[:2000]
            with open(schedule) as f:
                saved = f.read()
            assert saved.count("scheduled ") == 2, saved
            assert '"expire_database" * 1 * 5 30' in saved, saved
            screenshot(driver, shots, "damaged_schedule_mended")
        except Exception:
            screenshot(driver, shots, "damaged_schedule_failed")
            raise
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
