"""The filters editors as a person meets them. Without the view permission the
editors answer the page that asks for the profile's view password, and no file
changes. The administrator opens the sample
report, filters it to one directory with the editor (Filters page, the page
field's tree, Apply Filter, Apply Filters): the Overview's total then equals
an independent count of that directory's lines, and "remove all filters"
restores the full total. From the options page the administrator stores a
view's own filter the same way, and its report element takes the view's
filters: the view's report counts the directory; "use the enclosing page's
filters" restores the full total. Only the administrator may open the editor
of a stored filter. The session filters editor limits the session
reports to one visitor: their total is that visitor's sessions counted from
the log, and removing the filter restores every session. A log filter edited in the options page's tree
editor is saved with its keyword ("contains", not the label the select
showed), and a rebuild applies it as a count of the log predicts.
Screenshots are saved."""

import os
import re
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

from brindle_browser import (BrindleInstall, SOURCE_DIR, assert_page_clean, browser,
                             click_and_load, screenshot, set_admin_password)

DIRECTORY = "/blog/"


def write_sample_log(path):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", "3000", "--days", "3", "-o", path], check=True)


def request_paths(path):
    """The requested path of every line of the log."""
    paths = []
    with open(path) as f:
        for line in f:
            match = re.search(r'"[A-Z]+ (\S+) HTTP', line)
            paths.append(match.group(1) if match else "")
    return paths


def files_state(install):
    """Every file below LogAnalysisInfo with its size and change time, except
    the server's own: its run files, its access log and the anti-forgery
    secret it makes when a page first needs one."""
    state = {}
    for folder, _, names in os.walk(install.info()):
        for name in names:
            path = os.path.join(folder, name)
            if "/IPC/" in path or "/Logs/" in path or name in ("TaskLog", "Version", "pid", "WebServerAccessLog",
                                                           "FormSecret"):
                continue
            info = os.stat(path)
            state[path] = (info.st_size, info.st_mtime_ns)
    return state


def total_hits(driver):
    text = driver.find_element("tag name", "body").text
    match = re.search(r"Total hits:\s*([\d,.]+)", text)
    assert match, text[:3000]
    return int(match.group(1).replace(",", "").replace(".", ""))


def wait_for_report(driver):
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 60).until(lambda d: "Statistics" in d.title and
                                    d.execute_script("return document.readyState") == "complete")


def check_refused_without_permission(install):
    """A visitor who has not given the profile's view password gets the page
    that asks for it, for a plain request and a posted form alike, and no
    file changes."""
    before = files_state(install)
    queries = ["?editfilters+sample+0+nofilters+nofilters",
               "?editsessionfilters+sample+0+nofilters+nofilters"]
    form = urllib.parse.urlencode({"cgionly_editFilters_dbfieldnum": "0",
                                   "cgionly_applyfilter": "1", "cgionly_Type": "nofilters"})
    for query in queries:
        for data in (None, form.encode()):
            try:
                with urllib.request.urlopen(install.url(query), data=data, timeout=120) as answer:
                    body = answer.read().decode("utf-8", "replace")
            except urllib.error.HTTPError as error:
                body = error.read().decode("utf-8", "replace")
            assert "entered_config_password" in body, (query, body[:800])
            assert "Edit Filters" not in body and DIRECTORY not in body, query
    # The editor of a view's stored filter is the administrator's alone.
    for data in (None, form.encode()):
        try:
            with urllib.request.urlopen(install.url("?editfilters+sample+0+nofilters+nofilters+-1"),
                                        data=data, timeout=120) as answer:
                body = answer.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            body = error.read().decode("utf-8", "replace")
        assert "cgionly_authentication_password" in body, body[:800]
        assert "Edit Filters" not in body and DIRECTORY not in body
    after = files_state(install)
    assert after == before, sorted(set(after.items()) ^ set(before.items()))


def filter_to_directory(driver, shots):
    from selenium.webdriver.common.by import By
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "edit filters"))
    assert driver.title == "Edit Filters", driver.title
    screenshot(driver, shots, "filters_editor_filters_page")
    edit = driver.find_element(By.XPATH, "//tr[td[1][normalize-space()='page']]//a[normalize-space()='edit']")
    click_and_load(driver, edit)
    assert "Edit filters for the page field" in driver.title, driver.title
    box = driver.find_element(
        By.XPATH, "//tr[td[2]/font[normalize-space()='%s']]/td[1]/input[@type='checkbox']" % DIRECTORY)
    box.click()
    screenshot(driver, shots, "filters_editor_field")
    assert_page_clean(driver)
    click_and_load(driver, driver.find_element(By.NAME, "applylimit"))
    assert driver.title == "Edit Filters", driver.title
    row = driver.find_element(By.XPATH, "//tr[td[1][normalize-space()='page']]").text
    assert DIRECTORY in row, row
    click_and_load(driver, driver.find_element(By.NAME, "applylimits"))
    wait_for_report(driver)


def remove_all_filters(driver):
    from selenium.webdriver.common.by import By
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "edit filters"))
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "remove all filters"))
    assert driver.title == "Edit Filters", driver.title
    assert not driver.find_elements(By.LINK_TEXT, "remove all filters")
    click_and_load(driver, driver.find_element(By.NAME, "applylimits"))
    wait_for_report(driver)


def write_session_log(path):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_session_log.py"),
                    "--visitors", "40", "-o", path], check=True)


def sessions_per_visitor(path, timeout=1800, max_duration=7200):
    """The sessions of each visitor (host) of the log, counted from its lines:
    page views in time order, cut after more than timeout seconds idle,
    sessions longer than max_duration left out."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts"))
    from make_sample_log import NONPAGE_ENDINGS
    import datetime
    times = {}
    with open(path) as f:
        for line in f:
            match = re.match(r'(\S+) \S+ \S+ \[([^\]]+)\] "[A-Z]+ (\S+)', line)
            if not match or match.group(3).split("?")[0].endswith(NONPAGE_ENDINGS):
                continue
            when = datetime.datetime.strptime(match.group(2), "%d/%b/%Y:%H:%M:%S %z").timestamp()
            times.setdefault(match.group(1), []).append(when)
    counts = {}
    for host, hits in times.items():
        hits.sort()
        sessions, first = 0, hits[0]
        for previous, current in zip(hits, hits[1:] + [None]):
            if current is None or current - previous > timeout:
                sessions += previous - first <= max_duration
                first = current
        counts[host] = sessions
    return counts


def total_sessions(driver):
    text = driver.find_element("tag name", "body").text
    match = re.search(r"Total sessions:\s*([\d,]+)", text)
    assert match, text[:3000]
    return int(match.group(1).replace(",", ""))


def session_filter_on_visitor(driver, install, expected, shots):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(install.url("?view+visits"))
    click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "(summary)"))
    assert total_sessions(driver) == sum(expected.values())
    click_and_load(driver, driver.find_elements(By.LINK_TEXT, "edit filters")[-1])
    assert driver.title == "Edit Session Filters", driver.title
    visitors = Select(driver.find_element(By.NAME, "cgionly_VisitorID"))
    offered = [option.get_attribute("value") for option in visitors.options]
    assert sorted(offered) == sorted(host for host, n in expected.items() if n), offered
    visitor = max(offered, key=lambda host: (expected[host], host))
    driver.find_element(By.CSS_SELECTOR, "input[name=cgionly_Type][value=visitorid]").click()
    visitors.select_by_value(visitor)
    screenshot(driver, shots, "session_filters_editor")
    assert_page_clean(driver)
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_applyfilter"))
    wait_for_report(driver)
    assert "only the sessions of the visitor " + visitor in driver.find_element("tag name", "body").text
    screenshot(driver, shots, "session_filters_report")
    assert total_sessions(driver) == expected[visitor], (visitor, expected[visitor])
    # "remove all filters" of the session filters row brings every session back.
    click_and_load(driver, driver.find_elements(By.LINK_TEXT, "remove all filters")[-1])
    assert total_sessions(driver) == sum(expected.values())


def edit_log_filter(driver, install, shots):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    driver.get(install.url("?editoptions+sample+filter"))
    click_and_load(driver, driver.find_element(By.NAME, "duplicate this log filter (0)"))
    click_and_load(driver, driver.find_element(By.NAME, "expand this log filter (0)"))
    pick = lambda name, label: Select(driver.find_element(
        By.NAME, "treevar_logfilter_%s_0" % name)).select_by_visible_text(label)
    pick("type", "If A is true, then do B; otherwise do C")
    pick("leftExpressionType", "page")
    pick("expressionOperator", "value1 contains value2")
    pick("rightExpressionType", "this value:")
    value = driver.find_element(By.NAME, "treevar_logfilter_rightExpressionValue_0")
    value.clear()
    value.send_keys(DIRECTORY)
    pick("thenStatementType", "reject")
    pick("elseStatementType", "go to the next filter")
    screenshot(driver, shots, "log_filter_editor_open")
    assert_page_clean(driver)
    click_and_load(driver, driver.find_element(By.ID, "save"))
    with open(install.info("Configs/sample")) as f:
        profile = f.read()
    lines = [line for line in profile.splitlines() if DIRECTORY in line]
    assert len(lines) == 1, lines
    assert " contains " in lines[0] and "value1" not in lines[0], lines[0]
    assert lines[0].split()[0] == "if_a_then_b_else_c", lines[0]


def stored_filter_link(driver, element):
    """The options page's link to the editor of view 0's own filter (element
    -1) or of its report element's."""
    from selenium.webdriver.common.by import By
    for link in driver.find_elements(By.CSS_SELECTOR, "a.edit_stored_filter"):
        if re.search(r"\+%d~[0-9a-f]+$" % element, link.get_attribute("href")):
            return link
    raise AssertionError("no editor link for element %d in:\n%s" % (element, driver.page_source))


def filter_rows(driver):
    from selenium.webdriver.common.by import By
    return [row.text for row in driver.find_elements(By.XPATH, "//tr[td[normalize-space()='Filters:']]")]


def edit_stored_view_filter(driver, install, full, in_directory, shots):
    """A view of the profile (a copy of its first default view) gets a stored
    filter of its own from the options page (the page field limited to the
    directory), and its report element
    takes the view's filters: the view's report then counts the directory's
    lines. "use the enclosing page's filters" gives the view the report's
    filters again, and its report the full total."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    driver.get(install.url("?editoptions+sample+statsviews"))
    click_and_load(driver, driver.find_element(By.NAME, "duplicate this view (0)"))
    click_and_load(driver, driver.find_element(By.NAME, "expand this view (0)"))
    click_and_load(driver, driver.find_element(By.NAME, "duplicate this subview (0,0)"))

    click_and_load(driver, stored_filter_link(driver, -1))
    assert driver.title == "Edit Filters", driver.title
    assert driver.find_element(By.NAME, "cgionly_inheritfilters").get_attribute("value") == \
        "use the enclosing page's filters"
    edit = driver.find_element(By.XPATH, "//tr[td[1][normalize-space()='page']]//a[normalize-space()='edit']")
    click_and_load(driver, edit)
    driver.find_element(
        By.XPATH, "//tr[td[2]/font[normalize-space()='%s']]/td[1]/input[@type='checkbox']" % DIRECTORY).click()
    click_and_load(driver, driver.find_element(By.NAME, "applylimit"))
    screenshot(driver, shots, "filters_editor_stored_view_filter")
    assert_page_clean(driver)
    click_and_load(driver, driver.find_element(By.NAME, "applylimits"))
    WebDriverWait(driver, 120).until(lambda d: d.title == "Profile Options")
    rows = filter_rows(driver)
    assert "use the enclosing" not in rows[0] and "*" in rows[0], rows

    click_and_load(driver, driver.find_element(By.NAME, "expand this subview (0,0)"))
    click_and_load(driver, stored_filter_link(driver, 0))
    assert driver.find_element(By.NAME, "cgionly_inheritfilters").get_attribute("value") == \
        "use the enclosing view's filters"
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_inheritfilters"))
    WebDriverWait(driver, 120).until(lambda d: d.title == "Profile Options")
    assert "(use the enclosing view's filters)" in filter_rows(driver)[1], filter_rows(driver)

    driver.get(install.url("?rfcf+sample+cm+vs+asv+0"))
    wait_for_report(driver)
    assert total_hits(driver) == in_directory, (total_hits(driver), in_directory)

    driver.get(install.url("?editoptions+sample+statsviews"))
    click_and_load(driver, stored_filter_link(driver, -1))
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_inheritfilters"))
    WebDriverWait(driver, 120).until(lambda d: d.title == "Profile Options")
    assert "(use the enclosing page's filters)" in filter_rows(driver)[0], filter_rows(driver)
    with open(install.info("Configs/sample")) as f:
        profile = f.read()
    # The view's and its element's filters, both stored as the word (the
    # profile's default views were stored with the first change of a view).
    views = profile[profile.find("view_info"):].splitlines()
    assert views[3].strip() == '"inherit"', views[:8]
    assert views[5].split()[2] == '"inherit"', views[:8]
    driver.get(install.url("?rfcf+sample+cm+vs+asv+0"))
    wait_for_report(driver)
    assert total_hits(driver) == full, (total_hits(driver), full)


def build_sample_and_visits(install):
    """The profiles sample (a generated combined log) and visits (a session
    log, with visitor ids); returns their logs and the sample's paths."""
    sample = install.info("sample.log")
    write_sample_log(sample)
    install.build_profile("sample", sample)
    visits = install.info("visits.log")
    write_session_log(visits)
    install.build_profile("visits", visits, "combined-sessions")
    return sample, visits, request_paths(sample)


def main(binary, shots):
    from selenium.webdriver.common.by import By
    with BrindleInstall(binary) as install:
        set_admin_password(install, "filters-editor-test")
        install.set_preference("server_hostname", "127.0.0.1")
        sample, visits, paths = build_sample_and_visits(install)
        in_directory = sum(1 for path in paths if path.startswith(DIRECTORY))
        assert 0 < in_directory < len(paths)

        with open(install.info("Configs/sample")) as f:
            profile = f.read()
        with open(install.info("Configs/sample"), "a") as f:
            f.write('\nconfig_view_statistics_password "filters-editor-view"\n')
        install.start()
        check_refused_without_permission(install)
        install.stop()
        with open(install.info("Configs/sample"), "w") as f:
            f.write(profile)
        install.trust_local_requests()
        install.start()

        driver = browser()
        try:
            driver.get(install.url("?view+sample"))
            full = total_hits(driver)
            assert full == len(paths), (full, len(paths))

            filter_to_directory(driver, shots)
            screenshot(driver, shots, "filters_editor_report_filtered")
            assert total_hits(driver) == in_directory, (total_hits(driver), in_directory)
            remove_all_filters(driver)
            assert total_hits(driver) == full

            edit_stored_view_filter(driver, install, full, in_directory, shots)

            session_filter_on_visitor(driver, install, sessions_per_visitor(visits), shots)

            edit_log_filter(driver, install, shots)
            install.run("-rfcf", "sample", "-lsu", os.path.abspath(sample), "-cm", "cd")
            driver.get(install.url("?view+sample"))
            rejected = sum(1 for path in paths if DIRECTORY in path)
            assert total_hits(driver) == full - rejected, (total_hits(driver), full, rejected)
            assert not driver.find_elements(By.XPATH, "//*[contains(text(), 'Error')]")
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
