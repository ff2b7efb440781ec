"""The last page of Quick Start, before the profile is made, says what the
profile will be: the log format it detected and what it will count (page
views alone by default), with the boxes to change that. In chromium, from an
empty LogAnalysisInfo with a generated combined log: the page names the
format, page views is the one box checked, and a box checked there (hits)
is what the saved profile counts. The wizard's boxes carry no lock and
their help icons are pictures; the options page marks the same boxes with
the lock."""

import os
import subprocess
import sys

from brindle_browser import (SOURCE_DIR, BrindleInstall, assert_page_clean, broken_images,
                             browser, click_and_load, quick_start_with_log, screenshot)

NAME = "name"  # selenium's By.NAME
CSS = "css selector"


def click(driver, name):
    click_and_load(driver, driver.find_elements(NAME, name)[0])


def counted_boxes(driver):
    """{option: checked} of the counting boxes of the last page."""
    boxes = driver.find_elements(CSS, "#wizard_counted input[type=checkbox]")
    return {box.get_attribute("name"): box.is_selected() for box in boxes}


def assert_wizard_icons(driver):
    """The wizard's boxes are its own to set: no lock beside them; their help
    icons are the server's pictures."""
    assert not driver.find_elements(CSS, "a[href$='security_mode']"), driver.page_source
    icons = driver.find_elements(CSS, "a[href*='?ho+'] img")
    assert icons and all(icon.get_attribute("src").endswith("/info.gif") for icon in icons), \
        driver.page_source
    assert "<b>i</b>" not in driver.page_source
    assert not broken_images(driver), broken_images(driver)


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "access.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                        "--lines", "500", "-o", log], check=True)
        install.start()
        driver = browser()
        try:
            quick_start_with_log(driver, install, log)
            # The page of what to count, left as it is.
            assert driver.find_elements(CSS, "input[type=checkbox][name='cpv']"), driver.page_source
            assert_wizard_icons(driver)
            click(driver, "next")

            # The last page: the name, the format, what is counted.
            assert driver.find_elements(NAME, "cn"), driver.page_source
            detected = driver.find_element("id", "wizard_log_format").text
            assert "Combined" in detected, detected
            assert "Log format:" in driver.page_source
            boxes = counted_boxes(driver)
            assert boxes.get("cpv") is True, boxes
            assert [name for name, checked in boxes.items() if checked] == ["cpv"], boxes
            assert "ch" in boxes and "cb" in boxes, boxes
            assert_page_clean(driver, images=False)
            screenshot(driver, shots, "wizard_summary_last_page")
            driver.find_element(CSS, "#wizard_counted input[type=checkbox][name='ch']").click()
            name = driver.find_element(NAME, "cn")
            name.clear()
            name.send_keys("summary")
            click(driver, "save")

            profile = install.info("Configs/summary")
            assert os.path.exists(profile), driver.page_source
            with open(profile) as f:
                saved = f.read()
            assert "count_hits true" in saved, saved
            assert "count_page_views true" in saved, saved
            screenshot(driver, shots, "wizard_summary_created")

            # Outside the wizard the same boxes carry the lock: a request
            # cannot set them.
            driver.get(install.url("?editoptions+summary+structure"))
            locks = driver.find_elements(CSS, "a[href$='security_mode'] img")
            assert locks and all(lock.get_attribute("src").endswith("/lock.gif") for lock in locks), \
                driver.page_source
            assert not broken_images(driver), broken_images(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
