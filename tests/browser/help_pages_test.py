"""The documentation in a real browser: the table of contents opens without
console errors, every ?ho+ link of the contents and of the FAQ list answers a
real page, and the search box finds an option by its long name."""

import sys

from brindle_browser import (BrindleInstall, assert_page_clean, broken_help_links, browser,
                             click_and_load, screenshot)


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.start()
        for page in ("ho+docs-toc", "ho+docs-faq", "ho+docs-index"):
            status, html = install.get("?" + page)
            assert status == 200, (page, status)
            broken = broken_help_links(install, html)
            assert not broken, (page, broken)
        driver = browser()
        try:
            from selenium.webdriver.common.by import By
            driver.get(install.url("?ho+docs-toc"))
            assert "Table of Contents" in driver.title, driver.title
            screenshot(driver, shots, "docs_toc")
            driver.find_element(By.NAME, "searchdocstext").send_keys("web_server_port")
            click_and_load(driver, driver.find_element(By.NAME, "searchdocs"))
            rows = driver.find_elements(By.CSS_SELECTOR, "table a")
            assert any(a.get_attribute("href").endswith("?ho+wsp") for a in rows), \
                [a.get_attribute("href") for a in rows]
            screenshot(driver, shots, "docs_search")
            assert_page_clean(driver, images=False)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
