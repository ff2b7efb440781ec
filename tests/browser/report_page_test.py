"""The report pages of a profile, as a person meets them: the Overview of a
profile built from a generated log opens with its sidebar listing every view;
a sidebar link, a sort menu entry, a "more info" link and the instructions'
"more" link each lead to the page they promise; every link of the Overview
answers 200; a screenshot of the Overview is saved. A log whose user agents,
referrers, pages and user names carry markup, templates and encoded markup
shows them only as text, on every view and in the filters box."""

import os
import subprocess
import sys
import urllib.parse
import urllib.request

from brindle_browser import (BrindleInstall, SOURCE_DIR, broken_images, browser, click_and_load,
                             console_errors, screenshot, sidebar_views)

PAYLOADS = ["<script>alert(1)</script>", '"><img src=x onerror=alert(2)>', "{ADMIN_PASSWORD}",
            "%3Cscript%3Ealert(3)%3C/script%3E"]


def write_sample_log(path):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                    "--lines", "3000", "--days", "3", "-o", path], check=True)


def write_hostile_log(path):
    """Lines of the combined format whose fields carry the payloads, quoted as
    Apache quotes them."""
    lines = []
    for day, payload in enumerate(PAYLOADS, start=1):
        quoted = payload.replace('"', '\\"')
        user = payload.replace(" ", "/")
        lines.append('10.0.0.%d - %s [0%d/Sep/2024:10:00:00 +0000] "GET /p%d/%s HTTP/1.1" 200 100 '
                     '"http://ref.example/%s" "Agent %s"' % (day, user, day, day, user, quoted, quoted))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def check_links_answer(driver):
    hrefs = driver.execute_script(
        "return Array.from(document.links).map(a => a.href).filter(h => h.startsWith('http'));")
    assert len(hrefs) > 10, hrefs
    for href in sorted(set(hrefs)):
        with urllib.request.urlopen(href, timeout=120) as answer:
            assert answer.status == 200, (href, answer.status)
            body = answer.read().decode("utf-8", "replace")
            if "+cm+vs" in href or "?view+" in href:
                assert 'name="pageForm"' in body, (href, body[:2000])


def check_no_markup_from_log(driver, where):
    """No element, handler or decoded text the log put there."""
    injected = driver.execute_script("""
        return {
          scripts: Array.from(document.scripts).filter(s => s.src || !s.text.includes('pageForm')).length,
          handlers: Array.from(document.querySelectorAll('img[onerror], [onerror]')).length,
          // The page URL's %3Cscript%3E is decoded by the import: it may be
          // shown as text, which the serialized DOM escapes; a live element
          // would appear here unescaped.
          alerts: document.documentElement.innerHTML.includes('<script>alert(3)'),
        };""")
    assert injected == {"scripts": 0, "handlers": 0, "alerts": False}, (where, injected)
    assert "0123456789abcdef" not in driver.page_source, where


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        sample, hostile = install.info("sample.log"), install.info("hostile.log")
        write_sample_log(sample)
        write_hostile_log(hostile)
        install.build_profile("sample", sample)
        install.build_profile("hostile", hostile)
        install.start()
        driver = browser()
        try:
            # The Overview, as the README names it.
            driver.get(install.url("?view+sample"))
            assert "Statistics" in driver.title, driver.title
            views = sidebar_views(driver)
            names = [name for name, _ in views]
            assert names[0] == "Overview" and views[0][1] is None, views
            assert len(views) >= 8 and all(href for _, href in views[1:]), views
            assert "Top pages/directories" in names, names
            screenshot(driver, shots, "report_overview")
            check_links_answer(driver)
            assert not console_errors(driver)

            # Every view of the sidebar: its tables, graphs and pie charts load
            # with no broken image and no console error.
            for number, (name, href) in enumerate(views):
                driver.get(href or install.url("?view+sample"))
                assert not broken_images(driver), (name, broken_images(driver))
                assert not console_errors(driver), name
                screenshot(driver, shots, "report_view_%02d" % number)
            driver.get(install.url("?view+sample"))

            # The instructions' "more" link shows the general instructions.
            click_and_load(driver, driver.find_element("link text", "more"))
            assert "which part of the log data this page shows" in driver.page_source

            # A sidebar link: that view becomes the current (unlinked) row.
            pages = dict(views)["Top pages/directories"]
            driver.get(pages)
            current = [name for name, href in sidebar_views(driver) if href is None]
            assert current == ["Top pages/directories"], current

            # A sort menu entry: the page comes back sorted that way, and stays so.
            from selenium.webdriver.support.ui import Select
            menu = Select(driver.find_element("name", "cgionly_sortmenu"))
            assert menu.first_selected_option.text.strip() == "by page views"
            menu.select_by_visible_text("alphabetically")
            menu = Select(driver.find_element("name", "cgionly_sortmenu"))
            assert menu.first_selected_option.text.strip() == "alphabetically"

            # A "more info" link of a page of several reports leads to the
            # view of that report alone.
            summary = dict(views)["Single-page summary"]
            driver.get(summary)
            more_info = driver.find_elements("link text", "more info")
            assert more_info, "no more info link"
            click_and_load(driver, more_info[0])
            current = [name for name, href in sidebar_views(driver) if href is None]
            assert len(current) == 1 and current[0] != "Single-page summary", current

            # Hostile texts: on every view, in the filters box, and as a view name.
            driver.get(install.url("?view+hostile"))
            for name, href in sidebar_views(driver):
                if href:
                    driver.get(href)
                check_no_markup_from_log(driver, name)
            fields = ("page", "authenticated user", "referrer", "page")
            for field, payload in zip(fields, PAYLOADS):
                value = ("/p1/" if field == "page" else "") + payload
                query = "rfcf+hostile+cm+vs+filters+" + urllib.parse.quote(
                    "singlefilter:%s:%s" % (field, value), safe="")
                driver.get(install.url("?" + query))
                check_no_markup_from_log(driver, field + " " + payload)
            # A view name the profile lacks: named in the error as text (the
            # error page blanks angle brackets), never run as a template.
            for payload in PAYLOADS:
                driver.get(install.url("?rfcf+hostile+cm+vs+asv+" + urllib.parse.quote(payload, safe="")))
                text = driver.find_element("tag name", "body").text
                assert "There is no view named" in text, text
                if "<" not in payload:
                    assert payload in text, (payload, text)
                check_no_markup_from_log(driver, "view " + payload)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
