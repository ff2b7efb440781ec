"""What a newcomer meets after scripts/run: the last lines the sample's server
script prints name the sample's report address, what its first page asks for
and the setup token. The test runs scripts/serve_sample as scripts/run does
(on a sample database built by the real program), opens the printed address
in chromium, does what the lines say (the token and a password twice), and
lands on the sample's Overview, whose totals are the generator's."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from brindle_browser import (SOURCE_DIR, BrindleInstall, assert_page_clean, browser,
                             choose_first_password, screenshot)
from quick_start_test import overview_totals


def printed_lines(script):
    """The lines the script prints up to the one that says how to stop it."""
    lines = []
    for line in script.stdout:
        lines.append(line.rstrip("\n"))
        if line.startswith("To stop the server"):
            return lines
    raise RuntimeError("the script ended early:\n" + "\n".join(lines))


def main(binary, shots):
    tree = tempfile.mkdtemp(prefix="brindle-sample-")
    with BrindleInstall(binary) as install:
        # The checkout's layout: scripts/ beside build/, which holds the
        # program and its LogAnalysisInfo.
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "serve_sample"), os.path.join(tree, "scripts"))
        os.symlink(install.folder, os.path.join(tree, "build"))
        log = os.path.join(install.folder, "access.log")
        truth_file = os.path.join(install.folder, "truth.json")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                        "--lines", "3000", "-o", log, "--truth", truth_file], check=True)
        with open(truth_file) as f:
            truth = json.load(f)
        install.build_profile("combined", log)

        script = subprocess.Popen(["bash", os.path.join(tree, "scripts", "serve_sample")],
                                  cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, env={"PATH": "/usr/bin:/bin"}, start_new_session=True)
        driver = None
        try:
            lines = printed_lines(script)
            text = "\n".join(lines)
            found = re.search(r"The sample's reports: (http://\S+)\s+\(setup token: ([0-9a-f]{32})\)",
                              text)
            assert found, text
            address, token = found.groups()
            assert address == install.url("?view+combined"), (address, text)
            with open(install.info("IPC/SetupToken")) as f:
                assert f.read().strip() == token
            assert "choose the administrator password" in text, text
            assert "Overview opens" in text, text

            driver = browser()
            driver.get(address)
            screenshot(driver, shots, "sample_address_first_page")
            choose_first_password(driver, token, "sample secret")
            screenshot(driver, shots, "sample_address_after_password")
            totals = overview_totals(driver)
            assert totals, driver.page_source
            assert truth["page_views"] in totals.values(), (totals, truth)
            assert_page_clean(driver)
        finally:
            if driver:
                driver.quit()
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()
            shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
