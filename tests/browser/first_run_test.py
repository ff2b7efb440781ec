"""The first run in a real browser: from an empty LogAnalysisInfo the
administrator reads the setup token from the IPC folder, chooses the password
with it, logs in again later and reaches the start page. Without the token, or
with a wrong one, the password page refuses and no AdminPassword appears.
Screenshots of each page are saved."""

import os
import sys

from brindle_browser import BrindleInstall, assert_page_clean, browser, click_and_load, screenshot

NAME = "name"  # selenium's By.NAME


def choose_password(driver, token, password):
    driver.find_element(NAME, "setup_token").send_keys(token)
    driver.find_element(NAME, "password1").send_keys(password)
    driver.find_element(NAME, "password2").send_keys(password)
    click_and_load(driver, driver.find_element(NAME, "finish"))


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.start()
        with open(install.info("IPC/SetupToken")) as f:
            token = f.read().strip()
        assert len(token) == 32, token
        driver = browser()
        try:
            driver.get(install.url())
            assert driver.find_elements(NAME, "setup_token"), driver.page_source
            screenshot(driver, shots, "first_run_password_page")

            for label, given in (("without the token", ""), ("with a wrong token", "0" * 32)):
                choose_password(driver, given, "secret")
                assert driver.find_elements(NAME, "password1"), label
                assert not os.path.exists(install.info("AdminPassword")), label
            assert "setup token you gave is not correct" in driver.page_source
            screenshot(driver, shots, "first_run_wrong_token")

            choose_password(driver, token, "secret")
            assert os.path.exists(install.info("AdminPassword"))
            assert not os.path.exists(install.info("IPC/SetupToken"))
            screenshot(driver, shots, "first_run_password_chosen")

            # A later visit without the login's cookie: the login page, then the
            # start page.
            driver.delete_all_cookies()
            driver.get(install.url())
            field = driver.find_element(NAME, "cgionly_authentication_password")
            screenshot(driver, shots, "first_run_login")
            field.send_keys("secret")
            click_and_load(driver, driver.find_element(NAME, "cgionly_login"))
            assert not driver.find_elements(NAME, "cgionly_authentication_password"), \
                driver.page_source
            page = driver.page_source
            # The administrative menu is the start page.
            assert "administrative menu" in page.lower() or "mainmenu" in page.lower(), page
            screenshot(driver, shots, "first_run_start_page")
            assert_page_clean(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
