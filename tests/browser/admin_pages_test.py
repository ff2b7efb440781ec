"""The administration's pages as the administrator clicks them, in chromium:

- Browse beside a pathname option opens the path browser; a folder picked
  there becomes the option's value, saved in the profile (on the options
  page), or the log source's path on the wizard's Log Source page;
- changing the kind of a log source (options page and wizard) posts the form
  with no script error;
- a profile's log format is chosen on its Log Format tab and saved;
- the configuration page of a built profile offers every database action, and
  each one clicked does its work: update, rebuild (after the password), remove
  old data, add log data, send a report by e-mail (to aiosmtpd on 127.0.0.1),
  generate HTML files, database information;
- the database information page of a profile that keeps no log source shows
  all of its rows;
- the filters editor's tree lists items as their upper-case texts sort.

Every page is checked for console errors; screenshots are saved."""

import os
import re
import subprocess
import sys
import tempfile

from brindle_browser import (SOURCE_DIR, BrindleInstall, add_profile, assert_page_clean,
                             browser, click_and_load, console_errors, log_in, screenshot,
                             set_admin_password)
from end_to_end import SmtpSink

PASSWORD = "admin-pages-test"
NAME = "name"  # selenium's By.NAME
XPATH = "xpath"  # selenium's By.XPATH
ID = "id"
LINK = "partial link text"


def body(driver):
    return driver.find_element("tag name", "body").text


def profile_text(install, name):
    with open(install.info("Configs/" + name)) as f:
        return f.read()


def option_line(text, long_name):
    """The value of an option as the profile file holds it."""
    found = re.findall(r'(?m)^\s*%s\s+"?([^"\n]*?)"?\s*$' % long_name, text)
    return found[0] if found else None


def open_profile(driver, install, name):
    driver.get(install.url("?open+" + name))
    assert "Error" not in driver.title, body(driver)[:1000]


def pick_folder(driver, folder, entry):
    """In the path browser: go to folder, then pick its sub-folder entry."""
    driver.find_element(NAME, "cgionly_gotodirname").send_keys(folder + "/")
    click_and_load(driver, driver.find_element(NAME, "cgionly_goto"))
    pick = driver.find_element(
        XPATH, "//a[contains(., '[D] %s')]/preceding-sibling::a[1]" % entry)
    click_and_load(driver, pick)
    assert_page_clean(driver, images=False)


def browse_on_options_page(driver, install, folder, shots):
    """Browse beside the database folder: the picked folder is saved."""
    driver.get(install.url("?editoptions+sample+database"))
    click_and_load(driver, driver.find_element(NAME, "browsefor_dd"))
    assert driver.title.startswith("Browsing for"), driver.title
    screenshot(driver, shots, "admin_pages_browse_dd")
    pick_folder(driver, folder, "picked db")
    assert driver.title == "Profile Options", (driver.title, body(driver)[:1000])
    chosen = folder + "/picked db/"
    assert driver.find_element(NAME, "dd").get_attribute("value") == chosen
    assert option_line(profile_text(install, "sample"), "database_directory") == chosen
    screenshot(driver, shots, "admin_pages_browse_dd_saved")


def browse_log_source_on_options_page(driver, install, folder):
    """Browse beside a log source's path on the options page: the picked
    folder is the source's path in the saved profile."""
    driver.get(install.url("?editoptions+sourceless+logsource"))
    # The profile keeps none yet: one is made first.
    click_and_load(driver, driver.find_element(NAME, "duplicate this log source (0)"))
    click_and_load(driver, driver.find_element(NAME, "browsefor_lsu0"))
    assert driver.title.startswith("Browsing for"), (driver.title, body(driver)[:1000])
    pick_folder(driver, folder, "logs here")
    assert driver.title == "Profile Options", (driver.title, body(driver)[:1000])
    chosen = folder + "/logs here/"
    assert driver.find_element(NAME, "treevar_logsource_pathname_0").get_attribute(
        "value") == chosen
    assert chosen in profile_text(install, "sourceless")


def browse_in_wizard(driver, install, folder, shots):
    """Browse beside the wizard's log source path: the picked folder becomes
    the path, and the page's other edits survive the trip."""
    driver.get(install.url("?mainmenu"))
    click_and_load(driver, driver.find_element(LINK, "Create New Profile"))
    recurse = driver.find_element(
        XPATH, "//input[@type='checkbox'][@name='treevar_logsource_recurse_0']")
    recurse.click()
    click_and_load(driver, driver.find_element(NAME, "browsefor_lsu0"))
    assert driver.title.startswith("Browsing for"), (driver.title, body(driver)[:1000])
    pick_folder(driver, folder, "logs here")
    assert driver.title == "Log Source", (driver.title, body(driver)[:1000])
    path = driver.find_element(NAME, "treevar_logsource_pathname_0").get_attribute("value")
    assert path == folder + "/logs here/", path
    assert driver.find_element(
        XPATH, "//input[@type='checkbox'][@name='treevar_logsource_recurse_0']").is_selected()
    # The working profile the next step reads holds it too.
    working = driver.find_element(NAME, "rfcf").get_attribute("value")
    with open(os.path.join(install.folder, working)) as f:
        assert folder + "/logs here/" in f.read()
    screenshot(driver, shots, "admin_pages_browse_lsu0_picked")


def change_source_kind(driver, shots, tag):
    """The kind select of the first log source, set to a command: the page
    comes back with the command's field and no script error."""
    from selenium.webdriver.support.ui import Select
    select = Select(driver.find_element(NAME, "treevar_logsource_type_0"))
    old = driver.find_element("tag name", "html")
    select.select_by_index(3)  # data from a command's output
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 60).until(lambda d: not _alive(old))
    WebDriverWait(driver, 60).until(
        lambda d: d.execute_script("return document.readyState") == "complete")
    assert_page_clean(driver, images=False)
    chosen = Select(driver.find_element(NAME, "treevar_logsource_type_0")).first_selected_option
    assert "command" in chosen.text, chosen.text
    screenshot(driver, shots, "admin_pages_source_kind_" + tag)


def _alive(element):
    from selenium.common.exceptions import WebDriverException
    try:
        element.tag_name
        return True
    except WebDriverException:
        return False


def choose_log_format(driver, install, shots):
    from selenium.webdriver.support.ui import Select
    driver.get(install.url("?editoptions+sample"))
    click_and_load(driver, driver.find_element(ID, "tab_logformat"))
    assert_page_clean(driver, images=False)
    select = Select(driver.find_element(NAME, "lff"))
    assert select.first_selected_option.text == "Apache Combined Log Format"
    select.select_by_visible_text("Common Access Log Format")
    click_and_load(driver, driver.find_element(ID, "save"))
    assert Select(driver.find_element(NAME, "lff")).first_selected_option.text == \
        "Common Access Log Format"
    assert option_line(profile_text(install, "sample"), "log_file_format") == \
        "Common Access Log Format"
    screenshot(driver, shots, "admin_pages_log_format")


def database_info(driver, install, name):
    """The rows of the database information page, label to value."""
    open_profile(driver, install, name)
    click_and_load(driver, driver.find_element(LINK, "Database Information"))
    assert driver.title == "Database Information", (driver.title, body(driver)[:2000])
    assert_page_clean(driver, images=False)
    rows = driver.execute_script(
        "return Array.from(document.querySelectorAll('table.database_info tr'))"
        ".map(r => Array.from(r.cells).map(c => c.innerText.trim()));")
    return {cells[0].rstrip(":"): cells[1] for cells in rows if len(cells) == 2}


def configuration_choice(driver, install, name, label):
    open_profile(driver, install, name)
    click_and_load(driver, driver.find_element(LINK, label), timeout=300)
    assert "Error" not in driver.title, body(driver)[:2000]
    assert_page_clean(driver, images=False)


def last_operation(driver):
    return driver.find_element(XPATH, "//td[@bgcolor='#e0e0e0']/pre").text


def database_actions(driver, install, log, sink, shots):
    """Every entry of the built profile's configuration page, clicked."""
    open_profile(driver, install, "stored")
    entries = [a.text for a in driver.find_elements(XPATH, "//font/a")]
    assert entries == ["View Reports", "Edit Profile Options", "Update Database",
                       "Rebuild Database", "Remove Old Data", "Add Log Data",
                       "Send a Report by E-mail", "Generate HTML Files",
                       "Database Information", "Save Profile As"], entries
    screenshot(driver, shots, "admin_pages_configuration_built")
    before = database_info(driver, install, "stored")
    assert before.get("Earliest date in the database") == "01/Sep/2024", before

    # Update: the log's new day arrives.
    more = subprocess.run(["/usr/bin/python3", os.path.join(
        "/work/shared/tools", "gen_combined_log.py"), "--lines", "50", "--days", "1",
        "--start", "2024-09-05", "--seed", "7"], capture_output=True, text=True, check=True)
    with open(log, "a") as f:
        f.write(more.stdout)
    configuration_choice(driver, install, "stored", "Update Database")
    assert "Updated" in last_operation(driver) or "update" in last_operation(driver).lower(), \
        last_operation(driver)
    assert database_info(driver, install, "stored")["Latest date in the database"] == \
        "05/Sep/2024"

    # Remove old data: the days up to the profile's cut-off go.
    driver.get(install.url("?editoptions+stored+database"))
    field = driver.find_element(NAME, "edd")
    field.clear()
    field.send_keys("01/Sep/2024 23:59:59")
    click_and_load(driver, driver.find_element(ID, "save"))
    configuration_choice(driver, install, "stored", "Remove Old Data")
    after = database_info(driver, install, "stored")
    assert after["Earliest date in the database"] == "02/Sep/2024", after
    assert after["Latest date in the database"] == "05/Sep/2024", after

    # Rebuild: asks for the password, then reads the whole log again.
    configuration_choice(driver, install, "stored", "Rebuild Database")
    driver.find_element(NAME, "password").send_keys(PASSWORD)
    click_and_load(driver, driver.find_element(NAME, "next"), timeout=300)
    assert "Error" not in driver.title, body(driver)[:2000]
    assert database_info(driver, install, "stored")["Earliest date in the database"] == \
        "01/Sep/2024"

    # Generate HTML files: the static pages appear.
    configuration_choice(driver, install, "stored", "Generate HTML Files")
    assert "Generated" in last_operation(driver), last_operation(driver)

    # Add log data: the wizard's log source page.
    configuration_choice(driver, install, "stored", "Add Log Data")
    assert driver.title == "Log Source", driver.title

    # Send a report by e-mail, once the profile names the server and addresses.
    driver.get(install.url("?editoptions+stored+network"))
    for name, value in (("ssh", "127.0.0.1:%d" % sink.port), ("vea", "reports@example.test"),
                        ("ra", "brindle@example.test")):
        field = driver.find_element(NAME, name)
        field.clear()
        field.send_keys(value)
    click_and_load(driver, driver.find_element(ID, "save"))
    configuration_choice(driver, install, "stored", "Send a Report by E-mail")
    message = sink.message()
    assert message["To"] == "reports@example.test", message["To"]
    screenshot(driver, shots, "admin_pages_configuration_after_actions")


ORDER_LOG_PAGES = ["/[x]/a.html", "/Ab/b.html", "/_u/c.html", "/zz/d.html", "/ab2/e.html"]


def write_order_log(path):
    with open(path, "w") as f:
        for minute, page in enumerate(ORDER_LOG_PAGES):
            f.write('10.0.0.1 - - [01/Sep/2024:10:%02d:00 +0000] "GET %s HTTP/1.1" 200 100 '
                    '"-" "Mozilla/5.0"\n' % (minute, page))


def filter_tree_order(driver, install, shots):
    """The filters editor's tree of the page field lists the folders as their
    upper-case texts sort: letters before "[" and "_"."""
    driver.get(install.url("?view+order"))
    click_and_load(driver, driver.find_element("link text", "edit filters"))
    click_and_load(driver, driver.find_element(
        XPATH, "//tr[td[1][normalize-space()='page']]//a[normalize-space()='edit']"))
    assert_page_clean(driver)
    shown = [cell.text.strip() for cell in driver.find_elements(
        XPATH, "//tr[td[1]/input[@type='checkbox']]/td[2]/font")]
    folders = [text for text in shown if text in ("/[x]/", "/Ab/", "/_u/", "/zz/", "/ab2/")]
    assert folders == ["/Ab/", "/ab2/", "/zz/", "/[x]/", "/_u/"], shown
    screenshot(driver, shots, "admin_pages_filter_tree_order")


def main(binary, shots):
    with BrindleInstall(binary) as install, tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "browse")
        os.makedirs(os.path.join(folder, "picked db"))
        os.makedirs(os.path.join(folder, "logs here"))
        log = os.path.join(work, "access.log")
        subprocess.run(["/usr/bin/python3", "/work/shared/tools/gen_combined_log.py",
                        "--lines", "300", "--days", "3", "--start", "2024-09-01", "-o", log],
                       check=True)
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        add_profile(install, "sample")
        # "stored" keeps its log source; the others keep none.
        # Every field cross-referenced with the date: its old data can go.
        add_profile(install, "stored", "combined-expiring")
        install.run("-rfcf", "stored", "-lsu", log, "-wtcf", install.info("Configs/stored"))
        # Known by its file's name, as a copied profile is.
        with open(install.info("Configs/stored")) as f:
            text = re.sub(r"(?m)^\s*config_name .*\n", "", f.read())
        with open(install.info("Configs/stored"), "w") as f:
            f.write(text)
        install.run("-rfcf", "stored", "-cm", "cd")
        install.build_profile("sourceless", log)
        order_log = os.path.join(work, "order.log")
        write_order_log(order_log)
        install.build_profile("order", order_log)
        sink = SmtpSink(work)
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")

            info = database_info(driver, install, "sourceless")
            for label in ("Profile", "Database built", "Latest date in the database",
                          "Log data last modified", "Size of the database tables",
                          "Size of the database folder on disk", "Address of the reports"):
                assert label in info, (label, info)
            assert "no log source" in info["Log data last modified"], info
            screenshot(driver, shots, "admin_pages_database_info_sourceless")

            filter_tree_order(driver, install, shots)
            browse_on_options_page(driver, install, folder, shots)
            browse_log_source_on_options_page(driver, install, folder)
            driver.get(install.url("?editoptions+sample+logsource"))
            change_source_kind(driver, shots, "options")
            choose_log_format(driver, install, shots)
            browse_in_wizard(driver, install, folder, shots)
            change_source_kind(driver, shots, "wizard")
            database_actions(driver, install, log, sink, shots)
        except Exception:
            screenshot(driver, shots, "admin_pages_failed")
            raise
        finally:
            driver.quit()
            sink.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
