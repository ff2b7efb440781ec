"""The cross-reference groups of a profile while its database fields are
edited on the Database Fields tab, clicked in chromium (the page's own forms
and token): a duplicate, a move and a delete of each kind of row (the
date/time field, a field of one group, of two groups, of only its own group,
the last field, and a copy just made) leave every group holding the fields it
held, read back by name from the saved profile file. A deleted field leaves
its groups; a group left empty, or with only the date/time field that other
groups still hold, goes. A copy goes with the groups of its original, whose
name it has until it is renamed: the file names both alike. A delete that the
profile refuses (a view shows the field) changes nothing."""

import re
import shutil
import sys

from brindle_browser import (SOURCE_DIR, BrindleInstall, browser, click_and_load, screenshot,
                             set_admin_password, log_in)

PASSWORD = "xref-groups"
PROFILE = "proxy"
DATE_TIME = "date/time"
# The rows of the squid example's field list, by kind.
ROWS = {
    "date/time": DATE_TIME,
    "one group": "hostname",
    "two groups": "url",
    "own group": "day of week",
    "last": "content type",
}


def words(text):
    """The names of a section line, quoted ones whole."""
    return [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', text)]


def saved_model(install):
    """(field names, groups as lists of names) of the saved profile."""
    with open(install.info("Configs/" + PROFILE)) as f:
        text = f.read()
    fields_section = re.search(r"(?s)database_field_info\n\s*standard\n(.*?)field_end", text)
    fields = [words(line)[0] for line in fields_section.group(1).splitlines() if line.strip()]
    groups_section = re.search(r"(?s)cross_reference_groups\n(.*?)xref_groups_end", text)
    groups = [words(line)[:-1] for line in groups_section.group(1).splitlines()
              if line.strip().endswith("xref_group_end")]
    return fields, groups


def expected_groups(groups, deleted):
    """The groups as they must be after a delete: the deleted field taken out,
    a group left empty or with only a date/time field held elsewhere dropped."""
    kept = []
    for group in groups:
        rest = [name for name in group if name != deleted]
        if rest and rest not in kept:
            kept.append(rest)
    date_time_elsewhere = any(DATE_TIME in group and len(group) > 1 for group in kept)
    kept = [group for group in kept if not (group == [DATE_TIME] and date_time_elsewhere)]
    return kept


def click_row_button(driver, install, action, row):
    driver.get(install.url("?editoptions+%s+database_fields" % PROFILE))
    assert driver.title == "Profile Options", driver.title
    click_and_load(driver, driver.find_element(
        "name", "%s this database field (%d)" % (action, row)))


def refused(driver):
    return driver.title == "Brindle Error" or "refused" in driver.page_source.lower()


def check_edit(driver, install, kind, operation):
    """One edit of the row of kind; the groups before and after, by name."""
    shutil.copy(SOURCE_DIR + "/examples/profiles/squid", install.info("Configs/" + PROFILE))
    name = ROWS[kind]
    # The groups as the profile is saved untouched: each field has a place.
    click_row_button(driver, install, "expand", 0)
    fields, groups = saved_model(install)
    row = fields.index(name)
    label = "%s %s" % (operation, kind)
    if operation == "duplicate":
        click_row_button(driver, install, "duplicate", row)
        want_fields = fields[:row] + [name] + fields[row:]
        want = groups
    elif operation == "lower":
        if row + 1 == len(fields):
            # The last row has no place to go: the page offers no button.
            assert not driver.find_elements("name", "lower this database field (%d)" % row)
            return "not offered"
        click_row_button(driver, install, "lower", row)
        want_fields = list(fields)
        want_fields[row], want_fields[row + 1] = fields[row + 1], fields[row]
        want = groups
    elif operation == "delete copy":
        click_row_button(driver, install, "duplicate", row)
        click_row_button(driver, install, "delete", row)
        want_fields, want = fields, groups
    else:
        click_row_button(driver, install, "delete", row)
        if refused(driver):
            assert saved_model(install) == (fields, groups), label
            return "refused"
        want_fields = fields[:row] + fields[row + 1:]
        want = expected_groups(groups, deleted=name)
    assert driver.title == "Profile Options", (label, driver.title)
    got_fields, got = saved_model(install)
    assert got_fields == want_fields, (label, got_fields)
    assert got == want, (label, groups, got)
    return "done"


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        install.start()
        driver = browser()
        try:
            log_in(driver, install, PASSWORD, "?mainmenu")
            outcomes = {}
            for kind in ROWS:
                for operation in ("duplicate", "lower", "delete copy", "delete"):
                    outcomes[(kind, operation)] = check_edit(driver, install, kind, operation)
            # Deletes the profile allows were met, not only refusals.
            deletes = [outcomes[(kind, "delete")] for kind in ROWS]
            assert "done" in deletes, outcomes
            screenshot(driver, shots, "xref_groups_edit_last")
            print(outcomes)
        except Exception:
            screenshot(driver, shots, "xref_groups_edit_failed")
            raise
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
