"""The browsers, operating systems and spiders of today's user agents, as a
person reads them in the report tables: a log of 40 real agents (27 browsers
of today, 13 crawlers, one visitor each) built with the example profile
combined and a spider field; the tables of web browsers, operating systems
and spiders count the agents as classified by hand below."""

import collections
import os
import re
import sys

from brindle_browser import (BrindleInstall, SOURCE_DIR, assert_page_clean, browser, item_rows,
                             report_tables, screenshot, sidebar_views)

# agent, browser, operating system, spider (None: a browser). A spider is
# shown as such in the browser table, so its browser is not given.
AGENTS = [
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36", "Chrome", "Windows 10/11", None),
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/121.0.0.0 Safari/537.36", "Chrome", "Windows 10/11", None),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36", "Chrome", "macOS", None),
    ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36", "Chrome", "Linux", None),
    ("Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Mobile Safari/537.36", "Chrome", "Android", None),
    ("Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/121.0.6167.178 Mobile Safari/537.36", "Chrome", "Android", None),
    ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/122.0.6261.89 Mobile/15E148 Safari/604.1", "Chrome", "iOS", None),
    ("Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36", "Chrome", "Android", None),
    ("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/109.0.0.0 Safari/537.36", "Chrome", "Windows 7", None),
    ("Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36", "Chrome", "ChromeOS", None),
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36 Vivaldi/6.6.3271.45", "Chrome", "Windows 10/11", None),
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:123.0) Gecko/20100101 Firefox/123.0",
     "Firefox", "Windows 10/11", None),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 14.3; rv:123.0) Gecko/20100101 Firefox/123.0",
     "Firefox", "macOS", None),
    ("Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:122.0) Gecko/20100101 Firefox/122.0",
     "Firefox", "Linux", None),
    ("Mozilla/5.0 (Android 14; Mobile; rv:123.0) Gecko/123.0 Firefox/123.0", "Firefox", "Android", None),
    ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "FxiOS/123.0 Mobile/15E148 Safari/605.1.15", "Firefox", "iOS", None),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.3.1 Safari/605.1.15", "Safari", "macOS", None),
    ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.3.1 Mobile/15E148 Safari/604.1", "Safari", "iOS", None),
    ("Mozilla/5.0 (iPad; CPU OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.3 Mobile/15E148 Safari/604.1", "Safari", "iOS", None),
    ("Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/16.6 Mobile/15E148 Safari/604.1", "Safari", "iOS", None),
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36 Edg/122.0.2365.92", "Edge", "Windows 10/11", None),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.0.0 Safari/537.36 Edg/122.0.2365.80", "Edge", "macOS", None),
    ("Mozilla/5.0 (Linux; Android 10; HD1913) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.6261.64 Mobile Safari/537.36 EdgA/122.0.2365.56", "Edge", "Android", None),
    ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.0 EdgiOS/122.2365.71 Mobile/15E148 Safari/605.1.15", "Edge", "iOS", None),
    ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/121.0.0.0 Safari/537.36 OPR/107.0.0.0", "Opera", "Windows 10/11", None),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/121.0.0.0 Safari/537.36 OPR/107.0.0.0", "Opera", "macOS", None),
    ("Mozilla/5.0 (Linux; Android 10; VOG-L29) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/119.0.0.0 Mobile Safari/537.36 OPR/79.0.4195.76753", "Opera", "Android", None),
    # Crawlers: the spider list names them; a crawler that claims a system
    # counts under it.
    ("Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
     None, "unknown/spider", "Googlebot"),
    ("Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/122.0.6261.94 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
     None, "Android", "Googlebot"),
    ("Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", None, "unknown/spider", "bingbot"),
    ("Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; bingbot/2.0; "
     "+http://www.bing.com/bingbot.htm) Chrome/116.0.1938.76 Safari/537.36", None, "unknown/spider", "bingbot"),
    ("Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", None, "unknown/spider", "YandexBot"),
    ("Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
     None, "unknown/spider", "Baiduspider"),
    ("DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)", None, "unknown/spider", "DuckDuckBot"),
    ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/13.1.1 Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)", None, "macOS", "Applebot"),
    ("Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", None, "unknown/spider", "AhrefsBot"),
    ("Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)",
     None, "unknown/spider", "SemrushBot"),
    ("facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)",
     None, "unknown/spider", "facebookexternalhit"),
    ("Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.0; +https://openai.com/gptbot)",
     None, "unknown/spider", "GPTBot"),
    ("Mozilla/5.0 (Linux; Android 7.0;) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36 "
     "(compatible; PetalBot;+https://webmaster.petalsearch.com/site/petalbot)", None, "Android", "PetalBot"),
]


def write_profile(install, name):
    """The example profile combined with a spider field."""
    with open(os.path.join(SOURCE_DIR, "examples", "profiles", "combined")) as f:
        text = f.read()
    text, count = re.subn(r'(?m)^(  "operating system" .*\n)', r'\1  spider 0 1 false ""\n', text)
    assert count == 1
    os.makedirs(install.info("Configs"), exist_ok=True)
    with open(install.info("Configs/" + name), "w") as f:
        f.write(text)


def write_log(path):
    with open(path, "w") as f:
        for number, (agent, _, _, _) in enumerate(AGENTS):
            f.write('198.51.100.%d - - [11/Mar/2024:10:%02d:00 +0000] "GET /index.html HTTP/1.1" 200 1000 '
                    '"-" "%s"\n' % (number + 1, number, agent))


def shown_counts(driver, views, name, shots):
    """{label: page views} of the rows of the view's table."""
    driver.get(dict(views)[name])
    assert_page_clean(driver)
    screenshot(driver, shots, name.replace(" ", "_"))
    [table] = report_tables(driver)
    return {label: int(cells[0]) for label, cells in item_rows(table)}


def main(binary, shots):
    shots = os.path.join(shots, "user_agents")
    assert len(AGENTS) == 40
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        write_profile(install, "agents")
        log = install.info("agents.log")
        write_log(log)
        install.run("-rfcf", "agents", "-lsu", log, "-cm", "cd")
        install.start()
        driver = browser()
        try:
            driver.get(install.url("?view+agents"))
            views = sidebar_views(driver)
            # The browser table names a browser by its name and a slash
            # (its versions below); spiders are "(spider)", not shown.
            browsers = collections.Counter(b + "/" for _, b, _, spider in AGENTS if not spider)
            systems = collections.Counter(system for _, _, system, _ in AGENTS)
            spiders = collections.Counter(spider for _, _, _, spider in AGENTS if spider)
            for name, expected in (("Top web browsers", browsers), ("Top operating systems", systems),
                                   ("Top spiders", spiders)):
                shown = shown_counts(driver, views, name, shots)
                assert shown == expected, (name, shown, dict(expected))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
