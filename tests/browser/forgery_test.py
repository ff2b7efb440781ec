"""Pages of other sites cannot make a browser change anything in the engine.

For an administrator logged in by cookie, and for a trusted host (no cookie
at all), a foreign page served by Python's http.server on another port of
127.0.0.1 (same site, other origin) and on 127.0.0.2 (another host) asks the
engine for every kind of change it can reach without the login's token: an
<img> per query route (a shell command through page_frame_command, an update,
a rebuild, a mail, a bookmark, a log source, the logout), a script-less form
per posted route (the dispatcher's rebuild and kill buttons, the query route
with an update) whose button the person is lured to click, and a link to an
update the person follows. The page also asks views to read the log its own
way: an <img> of a view with a date offset and a forced update, one that
would build the database of a profile that has none, and forms posting the
view button (urlencoded and text/plain) with those words, while the log holds
lines the database has not read. Afterwards no file below LogAnalysisInfo other
than the per-request scratch files has changed, the marker file of the
command does not exist, TaskLog names no action, the server still runs and
the login still holds. Then the same changes asked for by clicking the
engine's own buttons work: Update Database, Bookmark this page, Log Out.
Screenshots are saved."""

import hashlib
import os
import re
import shutil
import sys
import time

from brindle_browser import (SOURCE_DIR, serve_page, task_log, BrindleInstall, assert_page_clean, browser, click_and_load,
                             console_errors, log_in,
                             screenshot, set_admin_password)

PASSWORD = "forgery-test"

# Written on every request that only reads: the access log, TaskLog, the
# temporary profiles of report pages, the run's IPC files, login sessions.
SCRATCH = ("WebServerAccessLog", "TaskLog", "TempConfigs", "IPC", "pid", "LoginSessions",
           "Sessions", "PasswordGuesses", "FormSecret", "WebServerRoot")

QUERY_ATTACKS = [
    "?rfcf+sample+cm+vs+asv+11+pfc+%22touch+{mark}%22",
    "?rfcf+sample+cm+ud",
    "?rfcf+sample+cm+cd",
    "?rfcf+sample+cm+svbe+vtsbe+Overview+vea+x%40example.test",
    "?rfcf+sample+cm+vs+gb+t",
    "?rfcf+sample+lsu+%2Fetc%2Fpasswd+cm+ud",
    "?logout",
    "?rfcf+sample+cm+vs+auwot+1+do+-100000",
    "?rfcf+unbuilt+cm+vs+do+-100000",
]

# What a view reads the log with is the profile's alone.
VIEW_WITH_OPTIONS = "?rfcf+sample+cm+vs+auwot+1+do+-100000"


def tree_digest(folder):
    """path -> md5 of every file below folder, the scratch files left out."""
    digests = {}
    for root, dirs, files in os.walk(folder):
        rel_root = os.path.relpath(root, folder)
        if rel_root.split(os.sep)[0] in SCRATCH:
            continue
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if rel.split(os.sep)[0] in SCRATCH:
                continue
            with open(os.path.join(root, name), "rb") as f:
                digests[rel] = hashlib.md5(f.read()).hexdigest()
    return digests


def foreign_page(engine, mark):
    """The hostile page: images, forms without script, a link."""
    images = "".join('<img src="%s%s">' % (engine, q.format(mark=mark)) for q in QUERY_ATTACKS)
    urlencoded, plain = "application/x-www-form-urlencoded", "text/plain"
    forms = [
        ("rebuild", engine, [("cgionly_configmenuoption", "rebuilddb"), ("rfcf", "sample")], urlencoded),
        ("kill", engine, [("kill", "1")], urlencoded),
        ("update", engine + "?rfcf+sample+cm+ud", [("x", "1")], urlencoded),
        ("logout", engine + "?logout", [("x", "1")], urlencoded),
        ("view", engine + VIEW_WITH_OPTIONS, [("cgionly_viewstats", "1")], urlencoded),
        ("viewplain", engine + VIEW_WITH_OPTIONS, [("cgionly_viewstats", "1")], plain),
    ]
    html = "<html><body><h1>Free prizes</h1>" + images
    for name, action, fields, encoding in forms:
        inputs = "".join('<input type="hidden" name="%s" value="%s">' % f for f in fields)
        html += ('<form method="POST" action="%s" enctype="%s">%s'
                 '<input type="submit" id="%s" value="%s"></form>' % (action, encoding, inputs, name, name))
    html += '<a id="link" href="%s?rfcf+sample+cm+ud">prize</a></body></html>' % engine
    return html.encode()


def actions_in(text):
    """The actions TaskLog says began, ran a command or ended (refusals are
    ERROR lines)."""
    return re.findall(r"\t(?:BEGIN_TASK|END_TASK|RESULT|RUN_COMMAND)\t[^\n]*"
                      r"(?:create_database|update_database|send_view_by_email|expire_database|"
                      r"generate_html_files|touch)", text)


def attack(driver, install, site_address, shots, name):
    """Loads the foreign page from site_address, clicks each of its buttons
    and its link, and returns once every request has been answered."""
    from selenium.webdriver.common.by import By
    mark = os.path.join(install.folder, "forged-" + name)
    site = serve_page(site_address, foreign_page(install.url(), mark))
    page_url = "http://%s:%d/" % (site_address, site.server_port)
    try:
        for button in ("rebuild", "kill", "update", "logout", "view", "viewplain", "link"):
            driver.get(page_url)
            # Every image has been answered once the page has loaded.
            if button == "rebuild":
                screenshot(driver, shots, "forgery_%s_page" % name)
            click_and_load(driver, driver.find_element(By.ID, button))
            if button == "rebuild":
                screenshot(driver, shots, "forgery_%s_answer" % name)
            # Refused; or, where SameSite keeps the cookie back, the login page.
            source = driver.page_source
            assert "changes what this server keeps or does" in source or \
                "did not come from a page of this login" in source or \
                "Attempt to change a protected option" in source or \
                "cgionly_authentication_password" in source, (name, button, source[:2000])
    finally:
        site.shutdown()
    return mark


def check_install(label, install, driver, shots, cookie_login):
    from selenium.webdriver.common.by import By
    before = tree_digest(install.info())
    logged = len(task_log(install))
    for address in ("127.0.0.1", "127.0.0.2"):
        name = "%s_%s" % (label, address.replace(".", "_"))
        mark = attack(driver, install, address, shots, name)
        assert not os.path.exists(mark), name
        assert install.process.poll() is None, "the server was killed by " + name
        after = tree_digest(install.info())
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        assert not changed, (name, changed)
        assert not actions_in(task_log(install)[logged:]), (name, task_log(install)[logged:])
        # The login still holds: the administrator's menu, no login page.
        driver.get(install.url("?mainmenu"))
        assert driver.title == "Administrative Menu", (name, driver.title)

    # The same changes from the engine's own pages work (the refusals above
    # are the console's errors so far).
    console_errors(driver)
    driver.get(install.url("?open+sample"))
    builds = (driver.find_elements(By.PARTIAL_LINK_TEXT, "Update Database") or
              driver.find_elements(By.PARTIAL_LINK_TEXT, "Build Database"))
    assert builds, (driver.title, driver.page_source[:3000])
    click_and_load(driver, builds[0], 300)
    screenshot(driver, shots, "forgery_%s_own_build" % label)
    assert actions_in(task_log(install)[logged:]), task_log(install)[logged:]
    assert_page_clean(driver, images=False)

    driver.get(install.url("?view+sample"))
    click_and_load(driver, driver.find_element(By.CSS_SELECTOR,
                                               'input[type="submit"][value="Bookmark this page"]'))
    bookmarks = install.info("Bookmarks")
    assert os.path.isdir(bookmarks) and os.listdir(bookmarks), driver.page_source[:2000]
    screenshot(driver, shots, "forgery_%s_own_bookmark" % label)

    if cookie_login:
        driver.get(install.url("?mainmenu"))
        click_and_load(driver, driver.find_element(By.LINK_TEXT, "Log Out"))
        assert "You have logged out." in driver.page_source, driver.page_source[:2000]
        driver.get(install.url("?mainmenu"))
        assert driver.find_elements(By.NAME, "cgionly_authentication_password"), driver.title


def main(binary, shots):
    log_lines = "".join(
        '10.0.0.%d - - [10/Oct/2025:13:%02d:00 +0000] "GET /p%d.html HTTP/1.1" 200 100 "-" "x"\n'
        % (i % 50, i % 60, i % 7) for i in range(300))
    later_lines = "".join(
        '10.0.1.%d - - [11/Oct/2025:09:%02d:00 +0000] "GET /q%d.html HTTP/1.1" 200 100 "-" "x"\n'
        % (i % 50, i % 60, i % 7) for i in range(200))
    for label in ("cookie", "trusted"):
        with BrindleInstall(binary) as install:
            log = os.path.join(install.folder, "access.log")
            with open(log, "w") as f:
                f.write(log_lines)
            if label == "trusted":
                install.trust_local_requests()
            else:
                set_admin_password(install, PASSWORD)
                install.set_preference("server_hostname", "127.0.0.1")
            install.build_profile("sample", log)
            profile = install.info("Configs/sample")
            with open(profile, "a") as f:
                f.write('\nlog_source_url "%s"\n' % log)
            # A profile with a log source and no database yet.
            shutil.copy(os.path.join(SOURCE_DIR, "examples", "profiles", "combined"),
                        install.info("Configs/unbuilt"))
            with open(install.info("Configs/unbuilt"), "a") as f:
                f.write('\nlog_source_url "%s"\n' % log)
            # Lines no database has read: a forged update or build would count them.
            with open(log, "a") as f:
                f.write(later_lines)
            install.start()
            driver = browser()
            try:
                if label == "cookie":
                    log_in(driver, install, PASSWORD, "?mainmenu")
                    assert driver.title == "Administrative Menu", driver.title
                check_install(label, install, driver, shots, label == "cookie")
            finally:
                driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
