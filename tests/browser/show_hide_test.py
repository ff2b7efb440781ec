"""The options menu of a report, as a reader (no login) uses it: on the Graphs
view of a profile built from a generated log, choosing "hide" on one graph and
then "hide" on another keeps both hidden, and "show" on the first brings back
that graph alone. What the reader sees is checked on every page: the menu's
words (each graph offered to show or to hide) and the graph picture, whose
panels stack, so that it grows back by exactly the panel that "show" returned.
Pressed in the other order, the two hides leave the same page. On a view of
several reports the menu under the last one acts on that one."""

import subprocess
import sys

from brindle_browser import (BrindleInstall, assert_page_clean, browser, screenshot, set_admin_password,
                             sidebar_views, wait_for_new_page)

BAR, CUMULATIVE = "hits bar graph", "hits cumulative graph"


def all_entries(driver):
    """The options menu's entries, each with its "show"/"hide"."""
    from selenium.webdriver.support.ui import Select
    menu = Select(driver.find_element("name", "cgionly_viewelement"))
    return [option.text.strip() for option in menu.options]


def graph_menu(driver):
    """The menu's entries that name a graph."""
    return [entry for entry in all_entries(driver) if "graph" in entry]


def graph_height(driver):
    """The drawn height of the page's one graph picture."""
    images = driver.find_elements("tag name", "img")
    graphs = [image for image in images if "/TempImages/" in (image.get_attribute("src") or "")]
    assert len(graphs) == 1, [image.get_attribute("src") for image in images]
    return driver.execute_script("return arguments[0].naturalHeight", graphs[0])


def press(driver, entry):
    """Chooses entry in the options menu; the menu loads its page."""
    from selenium.webdriver.support.ui import Select
    menu = Select(driver.find_element("name", "cgionly_viewelement"))
    old = driver.find_element("tag name", "html")
    menu.select_by_visible_text(entry)
    wait_for_new_page(driver, old)
    assert_page_clean(driver)


def main(binary, shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, "show-hide-secret")
        install.set_preference("server_hostname", "127.0.0.1")
        install.set_preference("use_progress_bar", "false")
        log = install.info("generated.log")
        subprocess.run(["/usr/bin/python3", "/work/shared/tools/gen_combined_log.py", "--lines", "400",
                        "--days", "4", "--start", "2024-09-01", "--seed", "5", "-o", log], check=True)
        install.build_profile("site", log)
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+site"))
            graphs = [href for name, href in sidebar_views(driver) if name.startswith("Graphs")]
            assert len(graphs) == 1 and graphs[0], sidebar_views(driver)
            driver.get(graphs[0])
            assert_page_clean(driver)
            start = graph_menu(driver)
            assert "hide " + BAR in start and "hide " + CUMULATIVE in start, start
            full = graph_height(driver)

            press(driver, "hide " + CUMULATIVE)
            screenshot(driver, shots, "show_hide_1_cumulative_hidden")
            menu = graph_menu(driver)
            assert "show " + CUMULATIVE in menu and "hide " + BAR in menu, menu
            without_cumulative = graph_height(driver)
            assert without_cumulative < full, (without_cumulative, full)

            # The second hide keeps the first.
            press(driver, "hide " + BAR)
            screenshot(driver, shots, "show_hide_2_both_hidden")
            both_hidden_menu = graph_menu(driver)
            assert "show " + CUMULATIVE in both_hidden_menu and "show " + BAR in both_hidden_menu, \
                both_hidden_menu
            both_hidden = graph_height(driver)
            assert both_hidden < without_cumulative, (both_hidden, without_cumulative)

            # Show returns the cumulative graph alone: its panel comes back,
            # the bar graph stays hidden, every other graph stays as it was.
            press(driver, "show " + CUMULATIVE)
            screenshot(driver, shots, "show_hide_3_cumulative_shown")
            menu = graph_menu(driver)
            expected = [entry.replace("show " + CUMULATIVE, "hide " + CUMULATIVE) for entry in both_hidden_menu]
            assert menu == expected, (menu, expected)
            assert graph_height(driver) - both_hidden == full - without_cumulative, \
                (graph_height(driver), both_hidden, full, without_cumulative)

            # The other order from the view's first page: the same page.
            driver.get(graphs[0])
            press(driver, "hide " + BAR)
            press(driver, "hide " + CUMULATIVE)
            assert graph_menu(driver) == both_hidden_menu, (graph_menu(driver), both_hidden_menu)
            assert graph_height(driver) == both_hidden, (graph_height(driver), both_hidden)

            # A view of several reports: the menu under the last one names
            # that report's parts, and its presses act on it and chain.
            summary = [href for name, href in sidebar_views(driver) if name == "Single-page summary"]
            assert len(summary) == 1 and summary[0], sidebar_views(driver)
            driver.get(summary[0])
            hidden = []
            for part in ("row numbers", "hint icons"):
                press(driver, "hide " + part)
                hidden.append(part)
                menu = all_entries(driver)
                assert all("show " + name in menu for name in hidden), (hidden, menu)
            screenshot(driver, shots, "show_hide_4_summary")
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
