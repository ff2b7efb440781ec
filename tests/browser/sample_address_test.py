"""What a newcomer meets after the README's first set-up command, `bash
scripts/run`, run as written in a copy of the checkout whose build/ holds the
real program: only apt-get, sudo and cmake are stand-ins (the packages are
installed and the program built already). The script writes the 100,000-line
sample, builds its database and prints its totals, which must be the
generator's counts; its last lines name the sample's report address, what its
first page asks for and the setup token. The test opens that address in
chromium, does what the lines say (the token and a password twice, then
Enter), and lands on the sample's Overview, whose totals are the
generator's."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from brindle_browser import (SOURCE_DIR, BrindleInstall, assert_page_clean, browser,
                             screenshot, wait_for_new_page)
from quick_start_test import overview_totals


def printed_lines(script):
    """The lines the script prints up to the one that says how to stop it."""
    lines = []
    for line in script.stdout:
        lines.append(line.rstrip("\n"))
        if line.startswith("To stop the server"):
            return lines
    raise RuntimeError("the script ended early:\n" + "\n".join(lines))


def checkout_copy(tree, install):
    """scripts/ and examples/ of the checkout beside build/, which is the
    installation's folder (the program and its LogAnalysisInfo on a free
    port); returns PATH with stand-ins for apt-get, sudo and cmake first."""
    shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), os.path.join(tree, "scripts"))
    os.symlink(os.path.join(SOURCE_DIR, "examples"), os.path.join(tree, "examples"))
    os.symlink(install.folder, os.path.join(tree, "build"))
    stand_ins = os.path.join(tree, "stand-ins")
    os.makedirs(stand_ins)
    for tool in ("apt-get", "sudo", "cmake"):
        with open(os.path.join(stand_ins, tool), "w") as f:
            f.write("#!/bin/sh\necho \"%s $*\" >> '%s/calls'\n" % (tool, tree))
        os.chmod(os.path.join(stand_ins, tool), 0o755)
    return stand_ins + ":/usr/bin:/bin"


def main(binary, shots):
    tree = tempfile.mkdtemp(prefix="brindle-sample-")
    with BrindleInstall(binary) as install:
        path = checkout_copy(tree, install)
        script = subprocess.Popen(["bash", "scripts/run"], cwd=tree, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, env={"PATH": path},
                                  start_new_session=True)
        driver = None
        try:
            lines = printed_lines(script)
            text = "\n".join(lines)
            calls = open(os.path.join(tree, "calls")).read()
            assert "apt-get install" in calls and "--target brindle" in calls, calls
            with open(install.info("../sample/truth.json")) as f:
                truth = json.load(f)
            assert truth["lines"] == 100000, truth
            # The database's totals as scripts/sample prints them.
            for label, key in (("hits", "hits"), ("page views", "page_views"),
                               ("bandwidth", "bytes")):
                assert "%s: %d" % (label, truth[key]) in lines, (label, truth, text)
            found = re.search(r"The sample's reports: (http://\S+)\s+\(setup token: ([0-9a-f]{32})\)",
                              text)
            assert found, text
            address, token = found.groups()
            assert address == install.url("?view+combined"), (address, text)
            with open(install.info("IPC/SetupToken")) as f:
                assert f.read().strip() == token
            assert "choose the administrator password" in text, text
            assert "press Enter (or Admin Menu): the sample's Overview opens" in text, text

            driver = browser()
            driver.get(address)
            screenshot(driver, shots, "sample_address_first_page")
            # As the lines say: the token, the password twice, then Enter.
            from selenium.webdriver.common.keys import Keys
            driver.find_element("name", "setup_token").send_keys(token)
            driver.find_element("name", "password1").send_keys("sample secret")
            old = driver.find_element("tag name", "html")
            driver.find_element("name", "password2").send_keys("sample secret" + Keys.ENTER)
            wait_for_new_page(driver, old)
            screenshot(driver, shots, "sample_address_after_password")
            totals = overview_totals(driver)
            assert totals, driver.page_source
            assert totals.get("Total hits") == truth["hits"], (totals, truth)
            assert totals.get("Total page views") == truth["page_views"], (totals, truth)
            assert totals.get("Total days covered") == 7, totals  # 1 to 7 September
            # Bytes are shown in megabytes of 2^20 bytes, two decimals.
            shown = driver.execute_script("return document.body.innerText")
            megabytes = "Total bytes transferred:\t%.2f Meg" % (truth["bytes"] / 1048576)
            assert megabytes in shown, (megabytes, shown)
            assert_page_clean(driver)
        finally:
            if driver:
                driver.quit()
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()
            shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
