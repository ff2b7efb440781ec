"""Many profiles from a template, and deleting one, in a real browser. The
template alpha reads /logs/alpha/access.log; creating beta, gamma (with an
option of its own) and delta makes three profiles whose log source carries
their own name, and nothing else of the template changes. A list with a bad
name (a divider, brackets), or a name that is taken, writes nothing over
what exists. Deleting a profile with a wrong administrator password deletes
nothing; with the right one, only that profile goes, with its database. A
screenshot of every wizard page is saved."""

import os
import sys

from brindle_browser import (BrindleInstall, add_profile, assert_page_clean, browser,
                             click_and_load, console_errors, log_in, screenshot,
                             set_admin_password)

NAME = "name"  # selenium's By.NAME


def open_wizard(driver, flow, page="start", **fields):
    """Posts page of the wizard flow (a new one: "start"), as a page of the
    administrator would."""
    script = """
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = '/';
        for (const [name, value] of Object.entries(arguments[0])) {
          const input = document.createElement('input');
          input.type = 'hidden'; input.name = name; input.value = value;
          form.appendChild(input);
        }
        document.body.appendChild(form);
        form.submit();"""
    old = driver.find_element("tag name", "html")
    driver.execute_script(script, dict(i=flow, ip=page, **fields))
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 60).until(expected_conditions.staleness_of(old))


def profile_text(install, name):
    with open(install.info("Configs/" + name)) as f:
        return f.read()


def create_many(driver, template, names):
    open_wizard(driver, "createmanyconfigs")
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element(NAME, "cgionly_template_config")).select_by_value(template)
    driver.find_element(NAME, "cgionly_confignames").send_keys(names)
    click_and_load(driver, driver.find_element(NAME, "next"))


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, "secret")
        add_profile(install, "alpha", "squid")
        # The template's log source names the template.
        install.run("-rfcf", "alpha", "-lsu", "/logs/alpha/access.log", "-wtcf",
                    install.info("Configs/alpha"))
        template = profile_text(install, "alpha")
        assert "/logs/alpha/access.log" in template, template
        install.start()
        driver = browser()
        try:
            log_in(driver, install, "secret")

            # A bad name anywhere in the list: nothing is written, not even
            # the good names before it.
            for bad, said in (("bad/name", "cannot contain /"),
                              ("bad[1]", "cannot contain [ or ]")):
                create_many(driver, "alpha", "beta\n%s\n" % bad)
                assert said in driver.page_source, driver.page_source
                assert not os.path.exists(install.info("Configs/beta"))
            screenshot(driver, shots, "many_profiles_bad_name")
            # The refusal is an error page: its status says so (400).
            refused = console_errors(driver)
            assert refused and all("400 (Bad Request)" in e for e in refused), refused

            open_wizard(driver, "createmanyconfigs")
            assert driver.find_elements(NAME, "cgionly_confignames")
            assert_page_clean(driver, images=False)
            screenshot(driver, shots, "many_profiles_form")
            create_many(driver, "alpha", "beta\n\ngamma|-ch t\ndelta\n")
            screenshot(driver, shots, "many_profiles_created")
            page = driver.page_source
            assert "beta" in page and "delta" in page and "-ch t" in page, page
            for name in ("beta", "gamma", "delta"):
                text = profile_text(install, name)
                assert "/logs/%s/access.log" % name in text, (name, text)
                assert "/logs/alpha/" not in text, (name, text)
            # Only the log source changed: the rest is the template's.
            beta = profile_text(install, "beta")
            differing = [line for line in beta.splitlines()
                         if line not in template.splitlines() and "alpha" not in line
                         and "beta" not in line]
            assert not differing, differing
            assert profile_text(install, "alpha") == template

            # A name that is taken is never written over.
            before = profile_text(install, "beta")
            create_many(driver, "alpha", "beta|-ch t\n")
            assert "exists already" in driver.page_source, driver.page_source
            assert profile_text(install, "beta") == before

            # Deleting: a wrong password deletes nothing.
            open_wizard(driver, "deleteconfig", iso="gamma")
            assert "gamma" in driver.page_source
            screenshot(driver, shots, "many_profiles_verify_delete")
            field = driver.find_element(NAME, "password")
            assert field.get_attribute("value") == ""
            field.send_keys("wrong")
            click_and_load(driver, driver.find_element(NAME, "next"))
            assert "not correct" in driver.page_source, driver.page_source
            assert os.path.exists(install.info("Configs/gamma"))

            # The right password: the profile goes with its database.
            database = install.info("Databases/gamma")
            os.makedirs(database)
            for name in ("config", "items_dbfield0"):
                with open(os.path.join(database, name), "w") as f:
                    f.write("database\n")
            open_wizard(driver, "deleteconfig", iso="gamma")
            assert "and its database" in driver.page_source, driver.page_source
            driver.find_element(NAME, "password").send_keys("secret")
            click_and_load(driver, driver.find_element(NAME, "next"))
            screenshot(driver, shots, "many_profiles_deleted")
            said = driver.find_element("id", "deleted_database").text
            assert "Its database has been deleted" in said and "Databases/gamma" in said, said
            assert not os.path.exists(install.info("Configs/gamma"))
            assert not os.path.exists(database)
            for name in ("alpha", "beta", "delta"):
                assert os.path.exists(install.info("Configs/" + name)), name

            # The page that deletes, asked for directly, deletes nothing.
            open_wizard(driver, "deleteconfig", "configdeleted", iso="delta", recompute="t")
            assert os.path.exists(install.info("Configs/delta"))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
