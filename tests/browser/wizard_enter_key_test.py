"""The Enter key on the pages of the setup wizards and the first run, as a
keyboard user meets it in chromium: on each page the first field is typed
into and Enter is pressed, and the page goes forward as its forward button
does, never as the first button of the form (Quick Start, Back, a Browse
button of the path browser).

- The first-run page of a report's address: the token and the password
  twice, then Enter, lead on to that report (its text says so), as
  scripts/serve_sample's printed lines promise.
- Quick Start: the log's path then Enter goes on (not to the path browser);
  the level of detail, Enter on its first box; the name, Enter saves and
  builds the profile.
- Add Log Data: the path then Enter adds the log's data.
- Save Profile As: the name then Enter saves the copy.
- Rebuild Database: the password then Enter rebuilds.
- Behind lighttpd (CGI), the folder for the pictures: the folder then Enter
  goes on to the check page.
Screenshots of each page before Enter go to the screenshot folder."""

import os
import subprocess
import sys

from brindle_browser import (SOURCE_DIR, BrindleInstall, assert_page_clean, browser,
                             click_and_load, screenshot, sidebar_views, wait_for_new_page)

NAME = "name"  # selenium's By.NAME
CSS = "css selector"
PASSWORD = "enter secret"


def type_and_enter(driver, field, text, clear=True, timeout=300):
    """Types text into field and presses Enter there, as a person does, and
    waits for the page that answers."""
    from selenium.webdriver.common.keys import Keys
    old = driver.find_element("tag name", "html")
    if clear:
        field.clear()
    field.send_keys(text + Keys.ENTER)
    wait_for_new_page(driver, old, timeout)


def first_field(driver):
    """The first field of the page's form a person types into (or ticks)."""
    fields = driver.find_elements(
        CSS, "form input[type=text], form input[type=password], form input[type=checkbox], "
             "form input:not([type]), form textarea")
    assert fields, driver.page_source
    return fields[0]


def assert_no_path_browser(driver):
    assert "Browse" not in driver.title, driver.page_source[:3000]
    assert not driver.find_elements(NAME, "cgionly_browse_submit"), driver.page_source[:3000]


def make_log(path, lines, seed):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", str(lines), "--seed", str(seed), "-o", path], check=True)


def first_run_of_a_report(driver, install, shots):
    """?view+site before any password: the page says where Enter leads, and
    Enter after the second password opens the report."""
    driver.get(install.url("?view+site"))
    text = driver.find_element("tag name", "body").text
    assert "Press Enter or click Admin Menu to go on to the reports of the profile site" in text, text
    screenshot(driver, shots, "enter_key_first_run")
    with open(install.info("IPC/SetupToken")) as f:
        token = f.read().strip()
    assert first_field(driver).get_attribute("name") == "setup_token"
    first_field(driver).send_keys(token)
    driver.find_element(NAME, "password1").send_keys(PASSWORD)
    type_and_enter(driver, driver.find_element(NAME, "password2"), PASSWORD)
    assert os.path.exists(install.info("AdminPassword"))
    assert not driver.find_elements(CSS, "input[name^='treevar_logsource_pathname']"), \
        "Enter started Quick Start"
    assert driver.title == "Brindle Statistics", driver.title
    assert sidebar_views(driver), driver.page_source[:3000]
    assert_page_clean(driver)


def quick_start(driver, install, shots, log):
    """Quick Start from the main menu, every page left with Enter."""
    driver.get(install.url("?mainmenu"))
    click_and_load(driver, driver.find_element("link text", "Quick Start"))
    field = first_field(driver)
    assert field.get_attribute("name").startswith("treevar_logsource_pathname"), driver.page_source
    screenshot(driver, shots, "enter_key_log_source")
    type_and_enter(driver, field, log)
    assert_no_path_browser(driver)
    assert not driver.find_elements(CSS, "input[name^='treevar_logsource_pathname']"), \
        driver.page_source[:3000]
    selects = driver.find_elements(NAME, "lff")
    if selects and selects[0].tag_name == "select":
        # The format page offers no field to type into: its Next.
        click_and_load(driver, driver.find_elements(NAME, "next")[-1])
    box = first_field(driver)
    assert box.get_attribute("type") == "checkbox", driver.page_source[:3000]
    screenshot(driver, shots, "enter_key_structure")
    type_and_enter(driver, box, "", clear=False)
    name = first_field(driver)
    assert name.get_attribute("name") == "cn", driver.page_source[:3000]
    screenshot(driver, shots, "enter_key_name")
    type_and_enter(driver, name, "typed")
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)
    assert os.path.exists(install.info("Configs/typed"))
    assert_page_clean(driver, images=False)


def profile_menu(driver, install, choice):
    """Chooses an entry of the profile typed's menu."""
    driver.get(install.url("?open+typed"))
    click_and_load(driver, driver.find_element("link text", choice))


def add_log_data(driver, install, shots, log):
    profile_menu(driver, install, "Add Log Data")
    field = first_field(driver)
    assert field.get_attribute("name").startswith("treevar_logsource_pathname"), driver.page_source
    screenshot(driver, shots, "enter_key_add_log_data")
    type_and_enter(driver, field, log)
    assert_no_path_browser(driver)
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 300).until(lambda d: "log entries added" in d.page_source)
    assert "from file more.log" in driver.page_source, driver.page_source[-3000:]


def save_as(driver, install, shots):
    profile_menu(driver, install, "Save Profile As")
    name = first_field(driver)
    assert name.get_attribute("name") == "cn", driver.page_source[:3000]
    screenshot(driver, shots, "enter_key_save_as")
    type_and_enter(driver, name, "typed copy")
    assert os.path.exists(install.info("Configs/typed copy")), driver.page_source[:3000]


def rebuild(driver, install, shots):
    profile_menu(driver, install, "Rebuild Database")
    field = first_field(driver)
    assert field.get_attribute("name") == "password", driver.page_source[:3000]
    screenshot(driver, shots, "enter_key_rebuild")
    type_and_enter(driver, field, PASSWORD)
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 300).until(lambda d: "Rebuilt database" in d.page_source)


def server_folder_behind_lighttpd(driver, binary, shots):
    """The CGI installation's first run goes on to the folder for the
    pictures: its folder then Enter leads to the check page."""
    from cgi_install import CgiInstall, lighttpd_missing
    if lighttpd_missing():
        print("lighttpd is missing: the CGI server folder page is not checked")
        return
    with CgiInstall(binary) as install:
        install.start()
        # The built-in server's login on the same host is not this one's.
        driver.delete_all_cookies()
        driver.get(install.url())
        token_file = install.info("IPC/SetupToken")
        token = install.shell("runuser -u www-data -- cat " + token_file.replace(
            install.top + "/cgi-bin", "/usr/lib/cgi-bin")).strip()
        first_field(driver).send_keys(token)
        driver.find_element(NAME, "password1").send_keys(PASSWORD)
        type_and_enter(driver, driver.find_element(NAME, "password2"), PASSWORD)
        assert os.path.exists(install.info("AdminPassword"))
        # The folder is asked for on the way into Quick Start.
        click_and_load(driver, driver.find_element("link text", "Quick Start"))
        assert "Statistics Server Folder" in driver.title, driver.page_source[:3000]
        field = first_field(driver)
        assert field.get_attribute("name") == "ssd", driver.page_source[:3000]
        screenshot(driver, shots, "enter_key_server_folder")
        type_and_enter(driver, field, os.path.join(install.document_root, "brindle"))
        assert_no_path_browser(driver)
        assert driver.find_elements(CSS, "img[src$='title.gif']"), driver.page_source[:3000]


def main(binary, shots):
    with BrindleInstall(binary) as install:
        site_log = install.info("site.log")
        make_log(site_log, 300, 1)
        install.build_profile("site", site_log)
        log = os.path.join(install.folder, "access.log")
        make_log(log, 400, 2)
        added = os.path.join(install.folder, "more.log")
        make_log(added, 500, 3)
        install.start()
        driver = browser()
        try:
            first_run_of_a_report(driver, install, shots)
            quick_start(driver, install, shots, log)
            add_log_data(driver, install, shots, added)
            save_as(driver, install, shots)
            rebuild(driver, install, shots)
            server_folder_behind_lighttpd(driver, binary, shots)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
