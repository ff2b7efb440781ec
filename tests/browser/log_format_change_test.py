"""A profile made for Apache combined logs is given another log format on the
Log Format tab of its options page, in a real browser: the saved profile then
has that format's log fields, database fields and cross-reference groups, and
a build from a log of that format (a Squid log) counts every line of it, and
the bytes of every line, as counted here. Screenshots are saved."""

import os
import re
import sys

from brindle_browser import (BrindleInstall, add_profile, assert_page_clean, browser,
                             click_and_load, screenshot, shared_log)

NAME = "name"  # selenium's By.NAME
ID = "id"


def section(text, name):
    """The lines of a list section of a profile, from its name to its end."""
    found = re.search(r"(?ms)^%s\n(.*?)^\s*\S*_end\b" % re.escape(name), text)
    return found.group(1) if found else ""


def main(binary, shots):
    log = shared_log("squid-native-skybodrik.log")
    if not log:
        print("skipped: the shared test logs are missing")
        sys.exit(77)
    with open(log) as f:
        lines = [line.split() for line in f if line.strip()]
    expected_hits = len(lines)
    expected_bytes = sum(int(fields[4]) for fields in lines)

    from selenium.webdriver.support.ui import Select
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        add_profile(install, "proxy")
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?editoptions+proxy+logformat"))
            assert "Profile Options" in driver.title, driver.title
            select = Select(driver.find_element(NAME, "lff"))
            assert select.first_selected_option.text == "Apache Combined Log Format"
            select.select_by_visible_text("Squid Log Format")
            screenshot(driver, shots, "log_format_change_chosen")
            click_and_load(driver, driver.find_element(ID, "save"))
            assert_page_clean(driver, images=False)
            chosen = Select(driver.find_element(NAME, "lff")).first_selected_option.text
            assert chosen == "Squid Log Format", chosen
            screenshot(driver, shots, "log_format_change_saved")
        finally:
            driver.quit()

        with open(install.info("Configs/proxy")) as f:
            saved = f.read()
        assert 'log_file_format "Squid Log Format"' in saved, saved
        # The combined format's fields are gone; the Squid format's came.
        log_fields = section(saved, "log_field_info")
        assert "referrer" not in log_fields and "agent" not in log_fields, log_fields
        assert re.search(r'(?m)^\s*"?action"? ', log_fields), log_fields
        assert "referrer" not in section(saved, "database_field_info"), saved
        assert "referrer" not in section(saved, "cross_reference_groups"), saved

        install.run("-rfcf", "proxy", "-lsu", log, "-cm", "cd")
        totals = install.run("-rfcf", "proxy", "-gh", "t").stdout
        hits = re.search(r"hits: (\d+)", totals)
        bandwidth = re.search(r"bandwidth: (\d+)", totals)
        assert hits and int(hits.group(1)) == expected_hits, (totals, expected_hits)
        assert bandwidth and int(bandwidth.group(1)) == expected_bytes, (totals, expected_bytes)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
