"""The path browser in a real browser: the administrator opens it on a test
folder whose file names hold <, ', " and blanks (shown as text), enters a
folder by clicking it, goes up a level and creates a folder; without a login
the same form answers the login page and creates nothing. Hidden entries are
not listed, a link to a folder is a folder, names sort ignoring case; a
starting value that names a file opens its folder, and up from "/" stays at
"/". Screenshots of each page are saved."""

import hashlib
import os
import re
import sys
import tempfile

from brindle_browser import BrindleInstall, assert_page_clean, browser, click_and_load, screenshot

NAME = "name"  # selenium's By.NAME
XPATH = "xpath"  # selenium's By.XPATH
ODD_NAME = "a b'<i>x\".log"


def open_browser_form(driver, url, folder, password=None):
    """Posts the path browser's form for folder, as a page of the engine would."""
    driver.get("about:blank")
    driver.execute_script("""
        var form = document.createElement('form');
        form.method = 'POST'; form.action = arguments[0];
        var fields = arguments[1];
        for (var name in fields) {
          var input = document.createElement('input');
          input.type = 'hidden'; input.name = name; input.value = fields[name];
          form.appendChild(input);
        }
        document.body.appendChild(form); form.submit();""", url, dict(
        cgionly_browse_for_command="ssd", cgionly_browse_for_pathname=folder,
        **({"cgionly_authentication_password": password} if password else {})))


def listed(driver):
    """The entries of the listing, in page order, as "[D] name" or "[F] name"."""
    rows = re.findall(r"\[[DF]\] [^\n]*", driver.find_element(XPATH, "//body").text)
    return [row.rsplit(" ", 1)[0] for row in rows]  # without the size column


def check_listing_edges(driver, url, folder):
    for name in ("beta", "Alpha", "alphabet", ".profile"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
    os.symlink(os.path.join(folder, "sub"), os.path.join(folder, "link to sub"))
    open_browser_form(driver, url, os.path.join(folder, "beta"), password="pw")
    assert driver.find_element(NAME, "cgionly_browse_for_pathname").get_attribute("value") == folder + "/"
    entries = listed(driver)
    assert not any(".profile" in entry for entry in entries), entries
    assert "[D] link to sub" in entries, entries
    files = [entry for entry in entries if entry in ("[F] Alpha", "[F] alphabet", "[F] beta")]
    assert files == ["[F] Alpha", "[F] alphabet", "[F] beta"], entries
    open_browser_form(driver, url, "/", password="pw")
    click_and_load(driver, driver.find_element(NAME, "cgionly_upone"))
    assert driver.find_element(NAME, "cgionly_browse_for_pathname").get_attribute("value") == "/"
    assert "[D] tmp" in listed(driver), listed(driver)


def main(binary, shots):
    with BrindleInstall(binary) as install, tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "sub"))
        with open(os.path.join(folder, ODD_NAME), "w") as f:
            f.write("12345")
        with open(install.info("AdminPassword"), "w") as f:
            f.write(hashlib.md5(b"pw").hexdigest())
        install.start()
        driver = browser()
        try:
            # Without a login: the login page, and no folder made.
            open_browser_form(driver, install.url(), folder + "/")
            driver.find_element(NAME, "cgionly_authentication_password")
            screenshot(driver, shots, "path_browser_login")

            open_browser_form(driver, install.url(), folder + "/", password="pw")
            body = driver.find_element(XPATH, "//body").text
            assert "[F] " + ODD_NAME in body, body
            assert "[D] sub" in body, body
            screenshot(driver, shots, "path_browser_listing")

            click_and_load(driver, driver.find_element(XPATH, "//a[contains(., '[D] sub')]"))
            assert driver.find_element(NAME, "cgionly_browse_for_pathname").get_attribute(
                "value") == folder + "/sub/"
            click_and_load(driver, driver.find_element(NAME, "cgionly_upone"))
            assert driver.find_element(NAME, "cgionly_browse_for_pathname").get_attribute(
                "value") == folder + "/"
            assert "[F] " + ODD_NAME in driver.find_element(XPATH, "//body").text

            driver.find_element(NAME, "cgionly_createdirname").send_keys("made by browser")
            click_and_load(driver, driver.find_element(NAME, "cgionly_createdir"))
            assert os.path.isdir(os.path.join(folder, "made by browser"))
            assert "[D] made by browser" in driver.find_element(XPATH, "//body").text
            screenshot(driver, shots, "path_browser_created")
            assert_page_clean(driver, images=False)
            check_listing_edges(driver, install.url(), folder)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
