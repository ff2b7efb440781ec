"""Save Profile As in chromium, with names typed into the real form as a
person types them (the browser encodes each once): the name saved is the name
typed, however many percent signs it holds, an existing profile is never
replaced (also not by a name that only decodes to it), and the new profile's
own links work: its menu's View Reports and Edit Profile Options open its
pages, and the main menu lists it and opens it. A name that is taken, or that
the name check refuses, gets a page that says so and changes nothing. Several
Save As of one new name sent at the same moment, each counting other things,
create the profile once: one is told it was created and the profile is whole
and is what that one chose; every other is told the name exists already.
Screenshots are saved."""

import os
import subprocess
import sys
import urllib.parse

from brindle_browser import (SOURCE_DIR, BrindleInstall, add_profile, add_profile_with_log_source,
                             browser, click_and_load, log_in, screenshot, set_admin_password)

PASSWORD = "save-as-test"


def profile_files(install):
    return sorted(os.listdir(install.info("Configs")))


def save_as(driver, install, typed):
    """Opens the profile "source", chooses Save Profile As, types the name and
    presses Save; the text of the page that answers."""
    from selenium.webdriver.common.by import By
    driver.get(install.url("?open+source"))
    assert driver.title == "Profile", driver.title
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "Save Profile As"))
    field = driver.find_element(By.NAME, "cn")
    field.clear()
    field.send_keys(typed)
    click_and_load(driver, driver.find_element(By.NAME, "save"))
    return driver.find_element(By.TAG_NAME, "body").text


# What each of the Save As sent at once counts besides page views: the
# browser sends six requests to one server at a time.
AT_ONCE = [[], ["ch"], ["cb"], ["cv"], ["ch", "cb"], ["cb", "cv"]]
COUNTED = {"ch": "count_hits", "cb": "count_bandwidth", "cv": "count_visitors"}

SAVE_AS_AT_ONCE = """
const [name, choices, done] = arguments;
const form = document.forms.mainform;
const bodies = choices.map(function (ticked) {
  form.cn.value = name;
  for (const box of form.querySelectorAll("input[type=checkbox]"))
    box.checked = box.name == "cpv" || ticked.includes(box.name);
  const fields = new URLSearchParams(new FormData(form));
  fields.append("save", "Save");
  return fields;
});
Promise.all(bodies.map(function (body) {
  return fetch(form.action, {method: "POST", body: body}).then(function (answer) {
    return answer.text().then(function (text) { return [answer.status, text]; });
  });
})).then(done, function (failure) { done(String(failure)); });
"""


def save_as_at_once(driver, install, name, choices):
    """Opens the Save As form of "source" and sends it once per choice at the
    same moment, each with the name and its boxes ticked; [status, page] of
    each answer, in the order of choices."""
    from selenium.webdriver.common.by import By
    driver.get(install.url("?open+source"))
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "Save Profile As"))
    driver.set_script_timeout(300)
    answers = driver.execute_async_script(SAVE_AS_AT_ONCE, name, choices)
    assert isinstance(answers, list), answers
    return answers


def check_saves_at_once(driver, install, name):
    answers = save_as_at_once(driver, install, name, AT_ONCE)
    created = [i for i, (status, page) in enumerate(answers)
               if status == 200 and "Created the profile %s." % name in page]
    refused = [i for i, (status, page) in enumerate(answers)
               if status == 409 and "exists already" in page]
    assert len(created) == 1 and len(created) + len(refused) == len(answers), (
        name, "created by %s, refused to %s" % (created, refused),
        [(status, page[-1500:]) for i, (status, page) in enumerate(answers)
         if i not in created + refused])
    with open(install.info("Configs/" + name)) as f:
        text = f.read()
    chosen = AT_ONCE[created[0]]
    for box, option in COUNTED.items():
        expected = "\n%s %s \n" % (option, "true" if box in chosen else "false")
        assert expected in text, (name, chosen, option, "the profile is not the one created")
    # Whole: the same choice saved alone writes the same text.
    alone = name + " alone"
    assert save_as_at_once(driver, install, alone, [chosen])[0][0] == 200
    with open(install.info("Configs/" + alone)) as f:
        assert f.read().replace(alone, name) == text, name


def check_profile_page(driver, name):
    from selenium.webdriver.common.by import By
    assert driver.title == "Profile", driver.title
    body = driver.find_element(By.TAG_NAME, "body").text
    assert name in body, body
    assert "Error" not in body, body


def check_report_page(driver, shots, name, how):
    from selenium.webdriver.common.by import By
    screenshot(driver, shots, how + "_" + urllib.parse.quote(name, safe=""))
    assert "Error" not in driver.title, driver.page_source[:3000]
    assert driver.find_elements(By.NAME, "pageForm"), driver.page_source[:3000]
    # The information bar names the profile, with the link that opens it.
    shown = driver.find_element(By.CSS_SELECTOR, "a[href*='?open+']")
    assert shown.text == name, shown.text
    assert urllib.parse.unquote(shown.get_attribute("href").split("?open+", 1)[1]) == name, \
        shown.get_attribute("href")


def main_menu_row(driver, install, name):
    """The links of name's row in the main menu's list of profiles."""
    from selenium.webdriver.common.by import By
    driver.get(install.url("?mainmenu"))
    for row in driver.find_elements(By.CSS_SELECTOR, "table.profiles tr"):
        links = row.find_elements(By.TAG_NAME, "a")
        if links and links[0].text == name:
            return links
    raise AssertionError("%r is not listed: %s" % (name, driver.page_source[-3000:]))


def check_links_of_new_profile(driver, install, name, shots):
    """The new profile's links, followed as a person follows them."""
    from selenium.webdriver.common.by import By
    check_profile_page(driver, name)
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "Edit Profile Options"))
    body = driver.find_element(By.TAG_NAME, "body").text
    assert "Error" not in driver.title and "Error" not in body, body
    # The main menu lists it under its name, and its row's links open it.
    click_and_load(driver, main_menu_row(driver, install, name)[0])
    check_profile_page(driver, name)
    # Its reports: the database is built from the copied log source.
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "View Reports"), timeout=300)
    check_report_page(driver, shots, name, "view_reports")
    click_and_load(driver, main_menu_row(driver, install, name)[1], timeout=300)
    check_report_page(driver, shots, name, "view_statistics")


def main(binary, shots):
    with BrindleInstall(binary) as install:
        log = os.path.join(install.folder, "access.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                        "--lines", "300", "--days", "2", "-o", log], check=True)
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        # The source keeps its log source, so that its copies can build.
        add_profile_with_log_source(install, "source", log)
        add_profile(install, "victim")
        with open(install.info("Configs/victim"), "rb") as f:
            victim = f.read()
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            saved = {"source", "victim"}
            # Each typed name is the profile's name and file name, as typed.
            for typed in ["victim%00x", "nul2%00tail", "%2525252Fx", "50%41 off", 'say "hi" it\'s']:
                body = save_as(driver, install, typed)
                screenshot(driver, shots, "saved_" + urllib.parse.quote(typed, safe=""))
                assert "Created the profile %s." % typed in body, body
                saved.add(typed)
                assert set(profile_files(install)) == saved, (typed, profile_files(install))
                with open(install.info("Configs/victim"), "rb") as f:
                    assert f.read() == victim, typed
                check_links_of_new_profile(driver, install, typed, shots)
            # A taken name, and names the one name check refuses: a page that
            # says why, and nothing written.
            refused = [("victim", "exists already"), ("a/b", "cannot contain /"),
                       ("x[1]", "cannot contain"), (".hidden", "cannot be the name of a profile"),
                       # Names whose links would lose their quotes or blank.
                       ('"x', "cannot be the name of a profile"),
                       ("x'", "cannot be the name of a profile"),
                       ("x ", "cannot end with a space")]
            for typed, reason in refused:
                body = save_as(driver, install, typed)
                screenshot(driver, shots, "refused_" + urllib.parse.quote(typed, safe=""))
                assert reason in body, (typed, body)
                assert set(profile_files(install)) == saved, (typed, profile_files(install))
                with open(install.info("Configs/victim"), "rb") as f:
                    assert f.read() == victim, typed
            for round in range(4):
                check_saves_at_once(driver, install, "at once %d" % round)
            screenshot(driver, shots, "saved_at_once")
            with open(install.info("Configs/victim"), "rb") as f:
                assert f.read() == victim
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
