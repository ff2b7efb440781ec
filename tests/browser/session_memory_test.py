"""A session view whose sessions need more memory than the profile allows,
in chromium, on a real site's log: the notice says what limit this view
needs and where the administrator sets it (the option's name and its tab).
The administrator follows it: on the profile's options page, the tab of that
name holds the option of that name; set to the limit the notice gave, the
view shows its sessions. The option's help says that only the administrator
may change it from a browser, and a reader who asks for it in a link is
refused."""

import re
import sys

from brindle_browser import (BrindleInstall, browser, click_and_load, log_in,
                             screenshot, set_admin_password, shared_log, sidebar_views)

PASSWORD = "session-memory-test"
LOW_LIMIT = "64k"


def body_text(driver):
    return driver.find_element("tag name", "body").text


def open_view(driver, install, name):
    driver.get(install.url("?view+sessions"))
    links = [href for view, href in sidebar_views(driver) if view == name]
    assert links and links[0], (name, sidebar_views(driver))
    driver.get(links[0])


def main(binary, shots):
    from selenium.webdriver.common.by import By
    log = shared_log("apache-combined-ashioto-weblog.log.gz")
    if not log:
        print("skipped: the shared test logs are missing")
        sys.exit(77)
    with BrindleInstall(binary) as install:
        install.build_profile("sessions", log, "combined-sessions",
                              '\nmaximum_session_memory_usage "%s"\n' % LOW_LIMIT)
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        install.start()
        driver = browser()
        try:
            # A reader (no login) meets the notice.
            open_view(driver, install, "Entry pages")
            screenshot(driver, shots, "session_memory_notice")
            notice = driver.find_element(By.ID, "session_memory_notice").text
            assert "Session memory exceeded" in body_text(driver), body_text(driver)
            needed = re.search(r"a limit of (\d+[kM]) is enough", notice)
            option = re.search(r'the option "([^"]+)" on the tab "([^"]+)"', notice)
            assert needed and option, notice
            # A reader's link cannot raise it.
            status, _ = install.get("?view+sessions+msmu+" + needed.group(1))
            assert status in (400, 403), status
            open_view(driver, install, "Entry pages")
            assert "Session memory exceeded" in body_text(driver)

            # The administrator follows the notice.
            log_in(driver, install, PASSWORD, "?open+sessions")
            click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "Edit Profile Options"))
            click_and_load(driver, driver.find_element(By.LINK_TEXT, option.group(2)))
            assert option.group(1) in body_text(driver), body_text(driver)
            field = driver.find_element(By.NAME, "msmu")
            field.clear()
            field.send_keys(needed.group(1))
            screenshot(driver, shots, "session_memory_option")
            click_and_load(driver, driver.find_element(By.ID, "save"))
            with open(install.info("Configs/sessions")) as f:
                assert "maximum_session_memory_usage" in f.read()
            open_view(driver, install, "Entry pages")
            screenshot(driver, shots, "session_memory_raised")
            assert "Session memory exceeded" not in body_text(driver), body_text(driver)
            assert driver.find_elements(By.CSS_SELECTOR, 'table[border="1"][bordercolor="#ffffff"]')

            # The option's help says who may change it.
            driver.get(install.url("?ho+maximum_session_memory_usage"))
            help_text = body_text(driver)
            assert "Who may change it from a browser" in help_text, help_text
            assert "the administrator only" in help_text, help_text
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
