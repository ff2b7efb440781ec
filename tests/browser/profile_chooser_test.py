"""The profile chooser of "view statistics" as each kind of requester meets it
in chromium: a reader without a login, the administrator (by password), a
user of the login command who may see one profile, and one the command makes
administrator. Each sees the buttons that are theirs (the back button for an
administrator, the log-out button for a logged-in user who is not one), and
every choice the page offers works for them: each profile of the list opens
its reports or asks for its view password, never a refusal or an error page,
and a profile hidden from users is offered to administrators only;
the back button opens the main menu; Log Out ends the login. A user of the
login command finds the chooser with its log-out as the start page and at the
main menu's address, and a login as another user from a form still open
replaces the session. Screenshots are saved."""

import os
import re
import subprocess
import sys

from brindle_browser import (BrindleInstall, browser, click_and_load, post_form, screenshot,
                             set_admin_password)

PASSWORD = "chooser-test"
AUTH_SCRIPT = """#!/bin/sh
read -r password
case "$1:$password" in
  boss:pw) echo '*ADMIN*' ;;
  carol:pw) echo 'site' ;;
  *) echo '*FAILED*' ;;
esac
"""


def open_chooser(driver, install):
    """Posts "view statistics" without a profile, as the menu's button does."""
    driver.get(install.url(""))
    post_form(driver, install.url(""), {"cgionly_viewstats": "View"})
    assert driver.title == "Choose the Reports to View", driver.title


def offered(driver):
    profiles = [o.get_attribute("value")
                for o in driver.find_elements("css selector", "select[name=rfcf] option")]
    buttons = sorted(b.get_attribute("value") for b in
                     driver.find_elements("css selector", "input[type=submit]"))
    return profiles, buttons


def log_in_as(driver, install, user, password):
    driver.delete_all_cookies()
    driver.get(install.url(""))
    if user:
        driver.find_element("name", "cgionly_authentication_username").send_keys(user)
    driver.find_element("name", "cgionly_authentication_password").send_keys(password)
    click_and_load(driver, driver.find_element("name", "cgionly_login"))


def check_requester(driver, install, shots, name, profiles, buttons):
    open_chooser(driver, install)
    screenshot(driver, shots, "profile_chooser_" + name)
    assert offered(driver) == (profiles, buttons), (name, offered(driver))
    for profile in profiles:
        open_chooser(driver, install)
        driver.execute_script("arguments[0].value = arguments[1];",
                              driver.find_element("name", "rfcf"), profile)
        click_and_load(driver, driver.find_element(
            "css selector", "input[type=submit][name=cgionly_viewstats]"))
        body = driver.find_element("tag name", "body").text
        assert driver.title != "Brindle Error" and "Forbidden" not in body, (name, profile, body)
        if profile == "guarded" and name in ("reader",):
            assert driver.find_element("name", "entered_config_password"), (name, profile)
        else:
            assert driver.find_elements("name", "pageForm"), (name, profile, driver.title, body)
    if "Back to Administrative Menu" in buttons:
        open_chooser(driver, install)
        click_and_load(driver, driver.find_element("name", "cgionly_adminmenu"))
        assert driver.title == "Administrative Menu", (name, driver.title)
    if "Log Out" in buttons:
        open_chooser(driver, install)
        click_and_load(driver, driver.find_element("css selector", "input[value='Log Out']"))
        assert driver.title == "Login", (name, driver.title)
        assert not [c for c in driver.get_cookies() if c["name"] == "authpassword" and c["value"]]


def post_login_form(driver, install, user, password):
    """Posts the login form's fields, as a login form left open in another tab
    sends them: this browser's cookies go along."""
    post_form(driver, install.url(""), {"cgionly_authentication_username": user,
                                        "cgionly_authentication_password": password,
                                        "cgionly_login": "Log In"})


def check_start_pages(driver, install, shots, profiles):
    """A user of the login command who may see profiles: the start page and
    the main menu's address are the chooser with its log-out, never the
    login form again."""
    for query in ("", "?mainmenu"):
        driver.get(install.url(query))
        screenshot(driver, shots, "profile_chooser_start_page%s" % query.replace("?", "_"))
        links = [a.text for a in driver.find_elements("css selector", "a.profile")]
        assert driver.title == "Choose the Reports to View", (query, driver.title)
        assert links == profiles, (query, links)
        assert not driver.find_elements("name", "cgionly_authentication_password"), query
        assert driver.find_elements("css selector", "input[value='Log Out']"), query
    click_and_load(driver, driver.find_element("css selector", "a.profile"))
    assert driver.find_elements("name", "pageForm"), driver.title


def check_command_help(install):
    """The option's help says how the command is asked and what it answers."""
    text = re.sub(r"<[^>]*>", "", install.run("-ho", "acl").stdout)
    for words in ("user name as its one argument", "password on its standard input",
                  "*ADMIN*", "*FAILED*", "name of the one profile"):
        assert words in text, (words, text)


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        log = os.path.join(install.folder, "access.log")
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "..", "scripts", "make_sample_log.py"),
                        "--lines", "300", "--seed", "4", "-o", log], check=True)
        for profile in ("site", "guarded", "private"):
            install.build_profile(profile, log)
        with open(install.info("Configs/guarded"), "a") as f:
            f.write('\nconfig_view_statistics_password "secret"\n')
        with open(install.info("Configs/private"), "a") as f:
            f.write("\nhide_in_user_menu true\n")
        script = os.path.join(install.folder, "check-login")
        with open(script, "w") as f:
            f.write(AUTH_SCRIPT)
        os.chmod(script, 0o755)
        check_command_help(install)
        install.start()
        driver = browser()
        try:
            everyone = ["guarded", "private", "site"]
            driver.delete_all_cookies()
            check_requester(driver, install, shots, "reader", ["guarded", "site"], ["View"])
            log_in_as(driver, install, "", PASSWORD)
            check_requester(driver, install, shots, "administrator", everyone,
                            ["Back to Administrative Menu", "View"])
            # The preferences are read for every request.
            install.set_preference("authentication_command_line", script)
            log_in_as(driver, install, "carol", "pw")
            check_requester(driver, install, shots, "carol", ["site"], ["Log Out", "View"])
            log_in_as(driver, install, "carol", "pw")
            assert driver.title == "Choose the Reports to View", driver.title
            check_start_pages(driver, install, shots, ["site"])
            # Another user's login replaces carol's, her cookies still sent.
            post_login_form(driver, install, "boss", "pw")
            assert driver.title == "Administrative Menu", driver.title
            driver.get(install.url(""))
            assert driver.title == "Administrative Menu", driver.title
            log_in_as(driver, install, "boss", "pw")
            check_requester(driver, install, shots, "boss", everyone,
                            ["Back to Administrative Menu", "View"])
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
