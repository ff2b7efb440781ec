"""The filters editor's corners, clicked as a person clicks them. On the
Filters page a field without a filter has a greyed "remove" and "remove all
filters" shows only once something is filtered; the visitor-id field has no
row. In a field's tree the apparent root reads "(no filter)" without an
expand control and always shows its sub-items; an item expanded and then
collapsed is gone from the remembered expansion; Check All ticks every item
but the root, and Uncheck All wins when both are posted. A wildcard typed in
the Matches box takes the place of ticked items, a regular expression with
its box ticked likewise, and each gives the report an independent count of
the log's lines; reopening the field shows the pattern and the box as they
were. The session filters editor shows the stored choice ticked and
selected; a page chosen there gives the session reports the sessions holding
that page, counted from the log, and "contains" posted without a page stores
"contains:" alone, which no session holds. Numbers that name no view, element or field, and a garbled expansion
state, get an error page or the plain editor, never a dead server.
Screenshots are saved."""

import re
import sys
import urllib.parse

from brindle_browser import (BrindleInstall, assert_page_clean, browser, click_and_load,
                             screenshot)
from filters_editor_test import (build_sample_and_visits, total_hits, total_sessions,
                                 wait_for_report)
from session_views_test import sessions_of_log

DIRECTORY = "/blog/"


def open_filters_page(driver, install, profile):
    from selenium.webdriver.common.by import By
    driver.get(install.url("?view+" + profile))
    wait_for_report(driver)
    click_and_load(driver, driver.find_element(By.LINK_TEXT, "edit filters"))
    assert driver.title == "Edit Filters", driver.title


def field_rows(driver):
    """{field name: (filter text, remove cell element)} of the Filters page."""
    from selenium.webdriver.common.by import By
    rows = {}
    for row in driver.find_elements(By.XPATH, "//tr[count(td)=4]")[1:]:
        cells = row.find_elements(By.TAG_NAME, "td")
        rows[cells[0].text.strip()] = (cells[1].text.strip(), cells[2])
    return rows


def removal_is_greyed(cell):
    from selenium.webdriver.common.by import By
    return not cell.find_elements(By.TAG_NAME, "a") and cell.text.strip() == "remove"


def open_field(driver, field):
    from selenium.webdriver.common.by import By
    edit = driver.find_element(By.XPATH, "//tr[td[1][normalize-space()='%s']]//a[normalize-space()='edit']"
                               % field)
    click_and_load(driver, edit)
    assert "Edit filters for the %s field" % field in driver.title, driver.title


def tree_rows(driver):
    """[(label, checked, expand control name or None)] of the field editor's tree."""
    from selenium.webdriver.common.by import By
    rows = []
    for box in driver.find_elements(By.XPATH, "//input[@type='checkbox' and starts-with(@name, 'singlefilter_')]"):
        row = box.find_element(By.XPATH, "./ancestor::tr[1]")
        controls = row.find_elements(By.XPATH, ".//input[@type='image']")
        rows.append((row.text.strip(), box.is_selected(),
                     controls[0].get_attribute("name") if controls else None))
    return rows


def check_filters_page_unfiltered(driver, install):
    rows = field_rows(driver)
    assert "page" in rows and "hostname" in rows, sorted(rows)
    assert "visitor id" not in rows, sorted(rows)
    for field, (text, remove) in rows.items():
        assert text == "(no filter)", (field, text)
        assert removal_is_greyed(remove), field
    assert "remove all filters" not in driver.find_element("tag name", "body").text


def check_tree_controls(driver, shots):
    """Root, expand and collapse, Check All and Uncheck All in the page field."""
    from selenium.webdriver.common.by import By
    rows = tree_rows(driver)
    root = rows[0]
    assert root[0] == "(no filter)" and root[2] is None, root
    top = [row for row in rows[1:]]
    assert any(label == DIRECTORY for label, _, _ in top), top
    # The root shows its sub-items without being expanded; a folder does not.
    blog = next(row for row in top if row[0] == DIRECTORY)
    assert blog[2] and blog[2].startswith("expandfieldlimit"), blog
    before = len(rows)
    click_and_load(driver, driver.find_element(By.NAME, blog[2]))
    opened = tree_rows(driver)
    assert len(opened) > before, (len(opened), before)
    assert any(label.startswith(DIRECTORY) and label != DIRECTORY for label, _, _ in opened), opened
    collapse = next(row[2] for row in opened if row[0] == DIRECTORY)
    assert collapse.startswith("collapsefieldlimit"), collapse
    number = collapse[len("collapsefieldlimit"):]
    screenshot(driver, shots, "filters_editor_expanded")
    click_and_load(driver, driver.find_element(By.NAME, collapse))
    assert len(tree_rows(driver)) == before
    state = driver.find_element(By.NAME, "cgionly_eeli").get_attribute("value")
    assert number + "," not in state.split(";")[5], (number, state)
    # Check All ticks every item but the root.
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_checkalllimits"))
    rows = tree_rows(driver)
    assert not rows[0][1] and all(checked for _, checked, _ in rows[1:]), rows[:5]
    # Uncheck All wins over Check All posted with it.
    driver.execute_script(
        "var f = document.forms[0], i = document.createElement('input');"
        "i.type = 'hidden'; i.name = 'cgionly_checkalllimits'; i.value = 'Check All'; f.appendChild(i);")
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_uncheckalllimits"))
    assert not any(checked for _, checked, _ in tree_rows(driver))


def apply_pattern(driver, pattern, regular, tick_first_item):
    """Types a pattern (a regular expression when regular), perhaps ticks an
    item too, and applies it; ends on the report."""
    from selenium.webdriver.common.by import By
    if tick_first_item:
        driver.find_elements(By.XPATH, "//input[starts-with(@name, 'singlefilter_')]")[1].click()
    box = driver.find_element(By.NAME, "cgionly_filtermatches")
    box.clear()
    box.send_keys(pattern)
    regexp = driver.find_element(By.NAME, "cgionly_filtermatches_regexp")
    if regexp.is_selected() != regular:
        regexp.click()
    click_and_load(driver, driver.find_element(By.NAME, "applylimit"))
    assert driver.title == "Edit Filters", driver.title
    rows = field_rows(driver)
    assert not removal_is_greyed(rows["page"][1]), rows["page"]
    assert removal_is_greyed(rows["hostname"][1])
    assert "remove all filters" in driver.find_element("tag name", "body").text
    click_and_load(driver, driver.find_element(By.NAME, "applylimits"))
    wait_for_report(driver)


def check_patterns(driver, install, paths, shots):
    from selenium.webdriver.common.by import By
    in_directory = sum(1 for path in paths if path.startswith(DIRECTORY))
    open_filters_page(driver, install, "sample")
    open_field(driver, "page")
    apply_pattern(driver, DIRECTORY + "*", regular=False, tick_first_item=True)
    assert total_hits(driver) == in_directory, (total_hits(driver), in_directory)

    click_and_load(driver, driver.find_element(By.LINK_TEXT, "edit filters"))
    open_field(driver, "page")
    assert driver.find_element(By.NAME, "cgionly_filtermatches").get_attribute("value") == DIRECTORY + "*"
    assert not driver.find_element(By.NAME, "cgionly_filtermatches_regexp").is_selected()
    expression = "^/(blog|about)/"
    apply_pattern(driver, expression, regular=True, tick_first_item=False)
    matching = sum(1 for path in paths if re.match(expression, path))
    assert total_hits(driver) == matching, (total_hits(driver), matching)
    screenshot(driver, shots, "filters_editor_regexp_report")

    click_and_load(driver, driver.find_element(By.LINK_TEXT, "edit filters"))
    open_field(driver, "page")
    assert driver.find_element(By.NAME, "cgionly_filtermatches").get_attribute("value") == expression
    assert driver.find_element(By.NAME, "cgionly_filtermatches_regexp").is_selected()
    assert_page_clean(driver)


def session_pages(path):
    """Every session of the log as the set of its page items (a folder's
    default page is the item of the folder followed by "{default}")."""
    return [{label.replace(" (default page)", "{default}") for _, label in session}
            for session in sessions_of_log(path)]


def open_session_filters(driver):
    from selenium.webdriver.common.by import By
    click_and_load(driver, driver.find_elements(By.LINK_TEXT, "edit filters")[-1])
    assert driver.title == "Edit Session Filters", driver.title


def chosen_session_filter(driver):
    """(ticked type, selected page, selected visitor) of the session filters editor."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    ticked = [box.get_attribute("value") for box in driver.find_elements(By.NAME, "cgionly_Type")
              if box.is_selected()]
    pages = Select(driver.find_element(By.NAME, "cgionly_ContainsPage"))
    return ticked, pages.first_selected_option.get_attribute("value") if pages.options else None


def check_session_filters(driver, install, visits, shots):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    sessions = session_pages(visits)
    driver.get(install.url("?view+visits"))
    click_and_load(driver, driver.find_element(By.PARTIAL_LINK_TEXT, "(summary)"))
    assert total_sessions(driver) == len(sessions), (total_sessions(driver), len(sessions))
    open_session_filters(driver)
    assert chosen_session_filter(driver)[0] == ["nofilters"]
    pages = Select(driver.find_element(By.NAME, "cgionly_ContainsPage"))
    offered = [option.get_attribute("value") for option in pages.options]
    assert sorted(offered) == sorted(set().union(*sessions)), offered
    assert offered == sorted(offered, key=str.lower), offered
    labels = [option.text for option in pages.options]
    assert "/products/ (default page)" in labels and not any("{" in label for label in labels), labels
    page = "/about/team.html"
    driver.find_element(By.CSS_SELECTOR, "input[name=cgionly_Type][value=contains]").click()
    pages.select_by_value(page)
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_applyfilter"))
    wait_for_report(driver)
    holding = sum(1 for session in sessions if page in session)
    assert 0 < holding < len(sessions)
    assert total_sessions(driver) == holding, (total_sessions(driver), holding)
    screenshot(driver, shots, "session_filters_contains_report")
    open_session_filters(driver)
    assert chosen_session_filter(driver) == (["contains"], page), chosen_session_filter(driver)
    # "contains" without a page: stored as "contains:" alone; no session
    # holds the empty page, and the report says so instead of failing.
    driver.execute_script("var s = document.getElementsByName('cgionly_ContainsPage')[0];"
                          "s.parentNode.removeChild(s);")
    driver.find_element(By.CSS_SELECTOR, "input[name=cgionly_Type][value=contains]").click()
    click_and_load(driver, driver.find_element(By.NAME, "cgionly_applyfilter"))
    wait_for_report(driver)
    assert_page_clean(driver)
    assert total_sessions(driver) == 0
    # A page no session holds, as an old bookmark may name: not found.
    address = driver.current_url.split("/", 3)[3].replace("brindle?", "?")
    status, body = install.get(address.replace("sif+contains%3A", "sif+contains%3A%2Fgone.html"))
    assert status == 404 and "Unknown page specified in sessions filter: /gone.html" in body, (
        status, body[:400])
    open_session_filters(driver)
    assert chosen_session_filter(driver)[0] == ["contains"]
    assert_page_clean(driver)


def check_numbers_that_name_nothing(install):
    """Out-of-range numbers in the editor's request are refused or ignored;
    the server answers the next request."""
    cases = [
        {"cgionly_editFilters": "true", "cgionly_editFilters_dbfieldnum": "99"},
        {"cgionly_editFilters": "true", "cgionly_editFilters_dbfieldnum": "-7"},
        {"cgionly_editFilters": "true", "cgionly_editFilters_viewNum": "999",
         "cgionly_editFilters_dbfieldnum": "-1"},
        {"cgionly_editFilters": "true", "cgionly_editFilters_viewNum": "0",
         "cgionly_editFilters_subviewNum": "999", "cgionly_editFilters_dbfieldnum": "-1"},
        {"cgionly_editFilters": "true", "cgionly_editFilters_dbfieldnum": "5",
         "cgionly_eeli": "99999999,-3,x,;" * 40, "expandfieldlimit99999999.x": "1"},
    ]
    for form in cases:
        query = "?" + urllib.parse.urlencode(dict(form, rfcf="sample"))
        status, body = install.get(query)
        assert status < 500, (form, status, body[:500])
        assert "Internal error" not in body and "Segmentation" not in body, (form, body[:500])
        if status >= 400:
            assert "Error" in body, (form, body[:500])
    status, body = install.get("?view+sample")
    assert status == 200 and "Total hits" in body, status


def main(binary, shots):
    with BrindleInstall(binary) as install:
        sample, visits, paths = build_sample_and_visits(install)
        install.trust_local_requests()
        install.start()
        driver = browser()
        try:
            open_filters_page(driver, install, "visits")
            check_filters_page_unfiltered(driver, install)
            open_filters_page(driver, install, "sample")
            check_filters_page_unfiltered(driver, install)
            screenshot(driver, shots, "filters_editor_unfiltered")
            open_field(driver, "page")
            check_tree_controls(driver, shots)
            check_patterns(driver, install, paths, shots)
            check_session_filters(driver, install, visits, shots)
            check_numbers_that_name_nothing(install)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
