"""Scheduled actions of a CGI installation under Debian's lighttpd
(tests/browser/cgi_install.py): without the built-in web server nothing runs
the schedule but the README's cron line. Its command runs as written, with a
scratch folder for /etc/cron.d; the line it writes runs every minute as the
web server's user, and its command, run as cron runs it (that user, cron's
PATH, the user's home as working folder), starts the due action."""

import os
import pwd
import shlex
import subprocess
import sys

from brindle_browser import SOURCE_DIR
from cgi_install import README_USER, CgiInstall, require_lighttpd
from cgi_requests_test import prepared

CRON_FOLDER = "/etc/cron.d"


def readme_cron_command():
    """The README's command that writes the cron line: the one of its ```sh
    blocks that runs the program with -scheduler."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        for line in f:
            if "-scheduler" in line and CRON_FOLDER in line and not line.startswith(" "):
                return line.strip()
    raise AssertionError("the README gives no cron line for -scheduler")


def check_cron_line_runs_due_actions(binary):
    with CgiInstall(binary) as install:
        prepared(install)
        with open(install.info("schedule"), "w") as f:
            f.write('scheduled "combined" "create_database" * * * * * "expanded"\n')
        install.give_to_server_user(install.info())
        cron_folder = os.path.join(install.top, "cron.d")
        os.makedirs(cron_folder)
        install.shell(readme_cron_command().replace(CRON_FOLDER, cron_folder))
        files = os.listdir(cron_folder)
        assert files == ["brindle"], files
        with open(os.path.join(cron_folder, "brindle")) as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        assert len(lines) == 1, lines
        fields = lines[0].split(None, 6)
        # Every minute, as the web server's user, the installed program.
        assert fields[:6] == ["*"] * 5 + [README_USER], fields
        command = shlex.split(install.readme_words(fields[6]))
        assert command == [install.program, "-scheduler"], command
        home = pwd.getpwnam(install.user).pw_dir if install.root else install.top
        done = subprocess.run(install.as_server_user(command), cwd=home if os.path.isdir(home) else "/",
                              env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stdout + done.stderr
        assert os.path.exists(install.info("Databases/combined/config")), done.stdout + done.stderr
        with open(install.info("TaskLog")) as f:
            log = f.read()
        assert "\tRUN_SCHEDULED_TASK\tcreate_database\tcombined\t" in log, log
    print("the README's cron line ran the due build as %s" % install.user)


def main(binary, shots):
    require_lighttpd()
    check_cron_line_runs_due_actions(binary)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
