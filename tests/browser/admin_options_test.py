"""The administrator logs in through the login form, opens the sample
profile's options page, changes a text option and a check box on two tabs
and saves: the profile file then differs in exactly those two values, which
the page shows again. A log filter added and deleted in the tree editor
comes and goes in the profile's lf section. A preference changed on its tab
reaches the preferences file. Screenshots are saved."""

import re
import sys

from brindle_browser import (BrindleInstall, add_profile, assert_page_clean, browser,
                             click_and_load, log_in, screenshot, set_admin_password)

PASSWORD = "admin-options-test"


def profile_text(install):
    with open(install.info("Configs/sample")) as f:
        return f.read()


def changed_lines(before, after):
    old, new = before.splitlines(), after.splitlines()
    return sorted(set(old) ^ set(new))


def log_filters(text):
    """The filters of the profile's lf section, each without its open or
    closed state."""
    return [re.sub(r" (expanded|collapsed)$", "", line.strip())
            for line in text.splitlines()
            if re.match(r"\s*(if_a_then_b_else_c|do_b_then_c|do_b) ", line)]


def main(binary, shots):
    from selenium.webdriver.common.by import By
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        add_profile(install, "sample")
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            assert driver.title == "Administrative Menu", driver.title
            click_and_load(driver, driver.find_element(By.LINK_TEXT, "sample"))
            click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "Edit Profile Options"))
            assert "Profile Options" in driver.title, driver.title

            # The first save writes the profile as the engine writes profiles;
            # the changes are measured from there.
            click_and_load(driver, driver.find_element(By.ID, "tab_loginfo"))
            click_and_load(driver, driver.find_element(By.ID, "save"))
            baseline = profile_text(install)

            # A text option on one tab, a check box on another, then save.
            click_and_load(driver, driver.find_element(By.ID, "tab_loginfo"))
            field = driver.find_element(By.NAME, "sr")
            field.clear()
            field.send_keys("/srv/www \"quoted\"")
            screenshot(driver, shots, "admin_options_loginfo")
            click_and_load(driver, driver.find_element(By.ID, "tab_statsmisc"))  # saves loginfo
            box = driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][name=ct]")
            was_checked = box.is_selected()
            box.click()
            screenshot(driver, shots, "admin_options_statsmisc")
            click_and_load(driver, driver.find_element(By.ID, "save"))
            after = profile_text(install)
            changes = changed_lines(baseline, after)
            assert len(changes) == 4, changes  # two old lines, two new ones
            assert any(line.strip().startswith("server_root") and "/srv/www" in line
                       for line in changes), changes
            assert any(line.strip().startswith("compact_tables") for line in changes), changes
            # The page reads the same values back.
            assert driver.find_element(
                By.CSS_SELECTOR, "input[type=checkbox][name=ct]").is_selected() != was_checked
            click_and_load(driver, driver.find_element(By.ID, "tab_loginfo"))
            assert driver.find_element(By.NAME, "sr").get_attribute("value") == \
                "/srv/www \"quoted\""

            # The tree editor: add a log filter (duplicate the first), then delete it.
            click_and_load(driver, driver.find_element(By.ID, "tab_filter"))
            before_filters = log_filters(profile_text(install))
            count = len(driver.find_elements(By.CSS_SELECTOR, "input[name^='delete this log filter']"))
            click_and_load(driver, driver.find_element(By.NAME, "duplicate this log filter (0)"))
            added = log_filters(profile_text(install))
            assert len(driver.find_elements(
                By.CSS_SELECTOR, "input[name^='delete this log filter']")) == count + 1
            assert added == before_filters[:1] + before_filters, added
            screenshot(driver, shots, "admin_options_filter_added")
            click_and_load(driver, driver.find_element(By.NAME, "delete this log filter (0)"))
            assert len(driver.find_elements(
                By.CSS_SELECTOR, "input[name^='delete this log filter']")) == count
            assert log_filters(profile_text(install)) == before_filters
            screenshot(driver, shots, "admin_options_filter_deleted")
            assert_page_clean(driver)

            # The preferences, from the main menu: their three tabs; a change
            # saved through a tab goes into the preferences file.
            driver.get(install.url("?mainmenu"))
            click_and_load(driver, driver.find_element(By.LINK_TEXT, "Preferences"))
            assert driver.title == "Preferences", driver.title
            tabs = [t.get_attribute("id") for t in driver.find_elements(By.CSS_SELECTOR, "a.tab")]
            assert tabs == ["tab_global_server", "tab_global_security", "tab_global_misc"], tabs
            click_and_load(driver, driver.find_element(By.ID, "tab_global_misc"))
            field = driver.find_element(By.NAME, "tfl")
            field.clear()
            field.send_keys("9")
            click_and_load(driver, driver.find_element(By.ID, "tab_global_server"))
            with open(install.info("DefaultConfig")) as f:
                assert re.search(r'temporary_files_lifespan 9 ?\n', f.read())
            screenshot(driver, shots, "admin_options_preferences")
            assert_page_clean(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
