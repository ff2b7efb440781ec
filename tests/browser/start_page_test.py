"""The start page of a fresh installation opens in a real browser without
console errors, and its screenshot is saved."""

import sys

from brindle_browser import BrindleInstall, browser, console_errors, screenshot


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        install.start()
        driver = browser()
        try:
            driver.get(install.url())
            assert driver.title, "the start page has no title"
            screenshot(driver, shots, "start_page")
            errors = console_errors(driver)
            assert not errors, errors
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
