"""The paths through the site at their edges, clicked in chromium. A log whose
visitors each view one page: the root line counts every session, each entry
page opens onto "then exited the site" alone at 100.00%. Twelve entry pages
of falling counts: the ten largest show, the last line says how many more
there are, and a share below ten percent is written with a blank after the
parenthesis. Screenshots are saved."""

import sys

from brindle_browser import BrindleInstall, assert_page_clean, browser, click_and_load, screenshot
from session_views_test import open_view, path_nodes, sidebar_views

AGENT = "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0"


def one_view_each(path, counts):
    """A log where page /p<i>.html is the only view of counts[i] visitors,
    each visitor on a day of their own."""
    visitor = 0
    with open(path, "w") as f:
        for page, count in enumerate(counts):
            for _ in range(count):
                visitor += 1
                f.write('10.%d.%d.%d - - [%02d/Mar/2024:10:00:00 +0000] "GET /p%d.html HTTP/1.1" 200 100 "-" "%s"\n'
                        % (visitor // 65536, visitor // 256 % 256, visitor % 256, 1 + visitor % 28, page,
                           AGENT))
    return visitor


def node_texts(driver):
    """The label and the share text of each node row, in page order."""
    return driver.execute_script("""
        const rows = [];
        for (const row of document.querySelectorAll('tr')) {
          const cells = Array.from(row.cells);
          if (cells.length < 6) continue;
          const arrow = cells[2].querySelector('img');
          if (!arrow || !/arrow(plus|minus|noexp)\\.gif/.test(arrow.src)) continue;
          rows.push([cells[5].innerText.replace(/\\u00a0/g, ' ').trim(),
                     cells[4].innerText.replace(/\\u00a0/g, ' ')]);
        }
        return rows;""")


def check_single_views(driver, install, sessions, shots):
    driver.get(install.url("?view+single"))
    open_view(driver, sidebar_views(driver), "Paths through the site")
    body = driver.find_element("tag name", "body").text
    assert "%d sessions entered the site" % sessions in body, body[:2000]
    nodes = path_nodes(driver)
    first = min(depth for depth, _, _, _ in nodes)
    entries = [node for node in nodes if node[0] == first]
    assert sum(count for _, count, _, _ in entries) == sessions, entries
    depth, count, label, link = max(entries, key=lambda node: node[1])
    [anchor] = [a for a in driver.find_elements("tag name", "a") if a.get_attribute("href") == link]
    click_and_load(driver, anchor)
    screenshot(driver, shots, "session_paths_single_view")
    assert_page_clean(driver)
    below = [node for node in path_nodes(driver) if node[0] > first]
    assert [(n[1], n[2]) for n in below] == [(count, "then exited the site")], (label, below)
    shares = dict(node_texts(driver))
    assert "(100.00%)" in shares["then exited the site"], shares


def check_more_lines(driver, install, counts):
    driver.get(install.url("?view+many"))
    open_view(driver, sidebar_views(driver), "Paths through the site")
    nodes = path_nodes(driver)
    first = min(depth for depth, _, _, _ in nodes)
    shown = [(count, label) for depth, count, label, _ in nodes if depth == first]
    expected = sorted(((c, "entered at /p%d.html" % i) for i, c in enumerate(counts)), reverse=True)[:10]
    assert shown == expected, (shown, expected)
    body = driver.find_element("tag name", "body").text
    assert "(%d more lines...)" % (len(counts) - 10) in body, body[-1500:]
    total = sum(counts)
    for label, share in node_texts(driver):
        count = dict((l, c) for c, l in shown)[label]
        percent = 100.0 * count / total
        written = ("( %.2f%%)" if percent < 10 else "(%.2f%%)") % percent
        assert written in share, (label, share, written)


def main(binary, shots):
    with BrindleInstall(binary) as install:
        install.trust_local_requests()
        single = install.info("single.log")
        sessions = one_view_each(single, [5, 3, 2, 1])
        install.build_profile("single", single, profile="combined-sessions")
        many = install.info("many.log")
        counts = [30, 25, 20, 12, 9, 8, 7, 6, 5, 4, 3, 2]
        one_view_each(many, counts)
        install.build_profile("many", many, profile="combined-sessions")
        install.start()
        driver = browser()
        try:
            check_single_views(driver, install, sessions, shots)
            check_more_lines(driver, install, counts)
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
