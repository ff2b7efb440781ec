"""The Log Out button of the report pages in chromium, as readers meet it: a
reader without a login (an open profile) is offered none, having nothing to
log out of; a reader who gave a profile's view password is offered it, and
pressing it logs out, whether on the page that answered the password or on a
report page opened later: the login has ended and the profile asks for its
password again. A Log Out form whose token was altered is refused and the
login goes on."""

import os
import sys

from brindle_browser import (BrindleInstall, browser, click_and_load, screenshot,
                             set_admin_password)

NAME = "name"  # selenium's By.NAME
CSS = "css selector"


def log_out_buttons(driver):
    return driver.find_elements(CSS, "input[type=submit][value='Log Out']")


def give_password(driver):
    driver.find_element(NAME, "entered_config_password").send_keys("view-secret")
    click_and_load(driver, driver.find_element(NAME, "cgionly_viewstats"))


def log_out(driver, shots, shot):
    """Presses the page's Log Out; the page that answers says the login ended."""
    click_and_load(driver, log_out_buttons(driver)[0])
    screenshot(driver, shots, shot)
    page = driver.page_source
    assert "did not come from a page of this login" not in page, page[:2000]
    assert "You have logged out" in page, page[:2000]


def asks_for_password(driver, install):
    """The profile's reports ask for its password again: the login is over."""
    driver.get(install.url("?view+guarded"))
    assert "Total page views" not in driver.page_source, "the reports are still open after Log Out"
    assert driver.find_elements(NAME, "entered_config_password"), driver.page_source[:2000]


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "access.log")
        with open(log, "w") as f:
            f.write('198.51.100.1 - - [12/Mar/2024:10:00:00 +0000] "GET /index.html HTTP/1.1" 200 100 '
                    '"-" "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"\n')
        install.build_profile("open", log)
        install.build_profile("guarded", log, "combined", '\nconfig_view_statistics_password "view-secret"\n')
        set_admin_password(install, "admin-secret")
        install.set_preference("server_hostname", "127.0.0.1")
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+open"))
            assert "Total page views" in driver.page_source, driver.page_source[:2000]
            screenshot(driver, shots, "reader_logout_open")
            assert not log_out_buttons(driver), "a reader without a login is offered Log Out"

            driver.get(install.url("?view+guarded"))
            give_password(driver)
            assert "Total page views" in driver.page_source, driver.page_source[:2000]
            screenshot(driver, shots, "reader_logout_guarded")
            buttons = log_out_buttons(driver)
            assert buttons, "a reader with a login is offered no Log Out"
            log_out(driver, shots, "reader_logout_after_password")
            asks_for_password(driver, install)

            # A report page opened in the login, not the one the password answered.
            give_password(driver)
            driver.get(install.url("?view+guarded"))
            assert "Total page views" in driver.page_source, driver.page_source[:2000]
            driver.execute_script(
                "for (const field of document.querySelectorAll('input[name=cgionly_form_token]'))"
                "  field.value = field.value.split('').reverse().join('');")
            click_and_load(driver, log_out_buttons(driver)[0])
            refusal = driver.page_source
            assert "did not come from a page of this login" in refusal, refusal[:2000]
            driver.get(install.url("?view+guarded"))
            assert "Total page views" in driver.page_source, "a forged Log Out ended the login"
            log_out(driver, shots, "reader_logout_later_page")
            asks_for_password(driver, install)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
