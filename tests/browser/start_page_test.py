"""The start page of an installation opens in a real browser as the
administrator's main menu, with a link to each profile and every icon a
real picture, without console errors or failed loads; its screenshot is saved."""

import sys

from brindle_browser import (BrindleInstall, add_profile, assert_page_clean, browser,
                             click_and_load, screenshot)


def main(binary, shots):
    from selenium.webdriver.common.by import By
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        add_profile(install, "sample")
        install.start()
        driver = browser()
        try:
            driver.get(install.url())
            assert driver.title == "Administrative Menu", driver.title
            screenshot(driver, shots, "start_page")
            icons = driver.find_elements(By.CSS_SELECTOR, "img[name^='cgionly_']")
            assert icons, driver.page_source
            assert all("/picts/" in icon.get_attribute("src") for icon in icons)
            assert_page_clean(driver)
            link = driver.find_element(By.LINK_TEXT, "sample")
            assert link.get_attribute("href").endswith("?open+sample"), link.get_attribute("href")
            click_and_load(driver, link)
            assert driver.title == "Profile", driver.title
            screenshot(driver, shots, "start_page_profile")
            assert_page_clean(driver)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
