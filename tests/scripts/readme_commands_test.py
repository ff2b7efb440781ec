"""Every example command of the README, run as it is written, in a scratch
folder laid out as a checkout (build/ with the program and the launcher,
scripts/, examples/, launcher/) after the sample of scripts/sample. A command
that cannot run here is one of NOT_RUN, with the reason and the test that runs
it instead; a command of the README that is neither run nor excused, and an
excuse that names no command of the README, fail the test, so that the README
cannot drift from what the programs do.

- ```sh blocks: each line that is a command runs in the README's order; the
  lines under it that are no commands are its output, which must be exactly
  the command's non-empty output lines; a command without such lines must
  succeed (or end as EXPECTED_ENDS says).
- Indented blocks: the addresses a server of the README answers.
- Inline commands (`build/brindle ...`, `bash ...`, `cmake ...`, `ctest ...`):
  run the same way; those that start the web server (SERVERS) are started,
  their address fetched, and stopped as the README says, by
  LogAnalysisInfo/IPC/Terminate.
Placeholders (PLACEHOLDERS) name the sample's files.
    python3 tests/scripts/readme_commands_test.py SOURCE_DIR BRINDLE_BINARY LAUNCHER"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

COMMANDS = ("build/brindle", "cp ", "sed ", "echo ", "bash ", "scripts/", "~/", "cmake ",
            "ctest ", "taskset ", "install ", "sudo ", "a2enmod ", "a2enconf ", "runuser ")

# Commands not run here, each with why and what runs it instead.
NOT_RUN = {
    "bash scripts/run":
        "installs Debian packages (apt-get as root) and serves until stopped: browser.sample_address "
        "runs it as written with stand-ins for apt-get, sudo and cmake, opens the address it prints "
        "in chromium and checks the sample's Overview against the generator's counts",
    "bash scripts/test":
        "installs Debian packages, builds, and runs the whole suite, this test among it: .ci/run runs it",
    "cmake --build build -j4 && build/brindle_tests --gtest_filter='ResponseSink.*'":
        "builds the checkout and runs tests: the suite runs them",
    "ctest --test-dir build -j8": "the whole suite, this test among it: scripts/test runs it",
    "bash scripts/test --sanitize": "a sanitizer build of the whole suite: .ci/run runs it",
    "bash scripts/test --tsan": "a sanitizer build of the whole suite: .ci/run runs it",
    "scripts/test --sanitize --build-only": "a sanitizer build: .ci/run runs it",
    "bash .ci/run": "CI itself",
    "taskset -c 0,1 bash .ci/run": "CI itself, on two cores",
    "bash bench/web_load.sh": "a benchmark that loads every core for minutes (docs/speed.md)",
}
# The CGI set-up writes system folders as root: the CGI browser tests run these
# commands as written (tests/browser/cgi_install.py), with a scratch tree for
# the system's folders and lighttpd or apache2 started on a free port.
CGI_RUNS_THEM = ("writes system folders as root and needs lighttpd or apache2: the CGI browser tests "
                 "run it as written, in a scratch tree")
for _command in (
        "install -d -o www-data -g www-data /usr/lib/cgi-bin/brindle /var/www/html/brindle",
        "install -o www-data -g www-data -m 755 build/brindle /usr/lib/cgi-bin/brindle/",
        "cp examples/cgi/lighttpd.conf /etc/lighttpd/conf-enabled/50-brindle.conf",
        "cp examples/cgi/apache2.conf /etc/apache2/conf-available/brindle.conf",
        "a2enmod cgi headers",
        "a2enconf brindle",
        "runuser -u www-data -- /usr/lib/cgi-bin/brindle/brindle -rfcf combined -cm ud",
        "runuser -u www-data -- touch /usr/lib/cgi-bin/brindle/LogAnalysisInfo/NotServedConfirmed"):
    NOT_RUN[_command] = CGI_RUNS_THEM
NOT_RUN["echo '* * * * * www-data /usr/lib/cgi-bin/brindle/brindle -scheduler' > /etc/cron.d/brindle"] = (
    "writes a system folder as root: browser.cgi_scheduler_test runs it as written, in a scratch tree, "
    "and runs its line's command as the line's user")
# `bash scripts/run ARGS` installs and builds, then runs `build/brindle ARGS`
# (its last line but three): here the program runs with the README's words.
RUN_WITH_ARGUMENTS = "bash scripts/run "
# Commands that end otherwise than with success: (status, a text of their output).
EXPECTED_ENDS = {
    # Here there is no display; tests/scripts/launcher_desktop_test.sh starts
    # the installed launcher on Xvfb.
    "~/brindle/BrindleWindowApp.app/Contents/MacOS/BrindleWindowApp": (2, "cannot open the display"),
}
# Commands that start the web server and the text its first page shows.
SERVERS = {
    "build/brindle": "Choose the Administrator Password",
    "build/brindle -wsp 8080": "Choose the Administrator Password",
    "build/brindle -ws t -wsp 8080 -v egb": "Choose the Administrator Password",
}
# Commands that check the sources: they run in the checkout itself.
IN_THE_SOURCES = {"bash scripts/check_layers"}
# What the README's placeholders stand for here.
PLACEHOLDERS = {"/path/to/access.log": "{sample}", "-ho NAME": "-ho web_server_port"}
# What a command's output must hold when the README shows none.
OUTPUT_HOLDS = {
    "build/brindle --help": "-lsu",
    "build/brindle -ho NAME": "web_server_port",
    "bash scripts/run -v egb": "Brindle 6.3.11",
}


def code_blocks(readme):
    """([lines of each ```sh block], [lines of each indented block])."""
    fenced = [m.group(1).rstrip("\n").split("\n") for m in re.finditer(r"```sh\n(.*?)```", readme, re.S)]
    rest = re.sub(r"```.*?```", "", readme, flags=re.S)
    indented = [m.group(0).strip().split("\n")
                for m in re.finditer(r"(?m)(?<=\n\n)(?:    \S.*\n)+", rest)]
    return fenced, indented


def inline_commands(readme):
    rest = re.sub(r"```.*?```", "", readme, flags=re.S)
    found = []
    for m in re.finditer(r"`([^`\n]+)`", rest):
        text = m.group(1)
        if re.match(r"(build/brindle( |$)|bash |cmake |ctest |taskset |scripts/\S+ -)", text):
            found.append(text)
    return found


def steps(block):
    """(command, expected output lines) of a block."""
    result = []
    for line in block:
        if line.startswith(COMMANDS):
            result.append((line, []))
        elif result:
            result[-1][1].append(line)
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=120):
    """Polls condition; the bound only ends a hung run."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


class Checkout:
    def __init__(self, source, binary, launcher):
        self.source = source
        self.tree = tempfile.mkdtemp(prefix="brindle-readme-")
        build = os.path.join(self.tree, "build")
        os.makedirs(os.path.join(build, "sample"))
        os.symlink(os.path.abspath(binary), os.path.join(build, "brindle"))
        os.symlink(os.path.abspath(launcher), os.path.join(build, "BrindleWindowApp"))
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(self.tree, "scripts"))
        for name in ("examples", "launcher"):
            os.symlink(os.path.join(source, name), os.path.join(self.tree, name))
        self.sample = os.path.join(build, "sample", "access.log")
        self.info = os.path.join(build, "LogAnalysisInfo")

    def run(self, command, folder=None):
        for placeholder, value in PLACEHOLDERS.items():
            command = command.replace(placeholder, value.format(sample=self.sample))
        done = subprocess.run(["bash", "-c", command], cwd=folder or self.tree, capture_output=True,
                              text=True,
                              env={"PATH": "/usr/bin:/bin", "HOME": self.tree}, timeout=600)
        lines = [l.rstrip("\r") for l in (done.stdout + done.stderr).split("\n")]
        return done.returncode, [l for l in lines if l.strip()]

    def serve(self, command, shows, addresses):
        """Starts the server command, fetches each address (the README's port
        replaced by the server's) and stops it with IPC/Terminate; a list of
        faults."""
        port = free_port()
        preferences = os.path.join(self.info, "DefaultConfig")
        with open(preferences) as f:
            text = f.read()
        with open(preferences, "w") as f:
            f.write(re.sub(r"(?m)^(\s*web_server_port) .*$", r"\1 %d" % port, text))
        url_file = os.path.join(self.info, "IPC", "URL")
        if os.path.exists(url_file):
            os.remove(url_file)
        output = os.path.join(self.tree, "server.out")
        with open(output, "w") as out:
            server = subprocess.Popen(["bash", "-c", command.replace("8080", str(port))], cwd=self.tree,
                                      stdout=out, stderr=subprocess.STDOUT,
                                      env={"PATH": "/usr/bin:/bin", "HOME": self.tree})
        faults = []
        try:
            wait_for("the server's address",
                     lambda: server.poll() is not None or (os.path.exists(url_file) and
                                                           open(url_file).read().endswith("\n")))
            if server.poll() is not None:
                return ["%s ended (%d): %s" % (command, server.returncode, open(output).read())]
            url = open(url_file).read().split("\n")[0]
            if url != "http://127.0.0.1:%d/" % port:
                faults.append("%s: address %s, not on port %d" % (command, url, port))
            token = open(os.path.join(self.info, "IPC", "SetupToken")).read().strip()
            printed = open(output).read()
            if token not in printed:
                faults.append("%s: the setup token is not printed:\n%s" % (command, printed))
            for address in addresses:
                address = re.sub(r":8987/", ":%d/" % port, address)
                with urllib.request.urlopen(address, timeout=120) as answer:
                    page = answer.read().decode("utf-8", "replace")
                if shows not in page:
                    faults.append("%s: %s does not show %r" % (command, address, shows))
        finally:
            with open(os.path.join(self.info, "IPC", "Terminate"), "w") as f:
                f.write("Terminate\n")
            try:
                status = server.wait(timeout=120)
            except subprocess.TimeoutExpired:
                server.kill()
                status = server.wait()
        if status != 0:
            faults.append("%s: ended with %d after Terminate" % (command, status))
        return faults


def bare(command):
    """The command without its trailing comment."""
    return re.sub(r"\s+#.*$", "", command)


def check_step(checkout, command, expected, failures):
    shown = command = bare(command)
    if command.startswith(RUN_WITH_ARGUMENTS):
        command = "build/brindle " + command[len(RUN_WITH_ARGUMENTS):]
    status, output = checkout.run(command, checkout.source if command in IN_THE_SOURCES else None)
    want_status, want_text = EXPECTED_ENDS.get(shown, (0, OUTPUT_HOLDS.get(shown, "")))
    if expected:
        if output != expected:
            failures.append("%s\n  expected: %r\n  printed:  %r" % (shown, expected, output))
    elif status != want_status or want_text not in "\n".join(output):
        failures.append("%s\n  ended %d (not %d) or lacks %r: %r" % (shown, status, want_status,
                                                                    want_text, output))


def main(source, binary, launcher):
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    fenced, indented = code_blocks(readme)
    inline = inline_commands(readme)
    checkout = Checkout(source, binary, launcher)
    failures = []
    ran = set()
    try:
        # What scripts/sample does before the README's commands.
        subprocess.run([sys.executable, os.path.join(source, "scripts", "make_sample_log.py"),
                        "--lines", "100000", "-o", checkout.sample], check=True)
        for command in ("mkdir -p build/LogAnalysisInfo/Configs",
                        "cp examples/profiles/combined build/LogAnalysisInfo/Configs/combined",
                        "build/brindle -rfcf combined -lsu \"$PWD/build/sample/access.log\" -cm cd"):
            status, output = checkout.run(command)
            if status != 0:
                raise RuntimeError("%s failed:\n%s" % (command, "\n".join(output)))
        # The profile the README's example of scripts/run with arguments reads.
        shutil.copy(os.path.join(source, "examples", "profiles", "combined"),
                    os.path.join(checkout.info, "Configs", "myprofile"))
        for block in fenced:
            for command, expected in steps(block):
                if bare(command) not in NOT_RUN:
                    check_step(checkout, command, expected, failures)
                ran.add(bare(command))
            if not steps(block):
                failures.append("a ```sh block without a command: %r" % block)
        # The engine works in its own folder: a relative name lands there.
        copy = os.path.join(checkout.tree, "build", "copy")
        if not os.path.exists(copy) or "log_file_format" not in open(copy).read():
            failures.append("bash scripts/run -rfcf myprofile -wtcf copy wrote no build/copy")
        addresses = [line.strip() for block in indented for line in block]
        for address in addresses:
            if not address.startswith("http://127.0.0.1:8987/"):
                failures.append("an indented block that is no address of the server: %r" % address)
        for command in inline:
            if command in NOT_RUN:
                ran.add(command)
            elif command in SERVERS:
                # The bare command is the one whose address the README gives.
                failures += checkout.serve(command, SERVERS[command],
                                           addresses if command == "build/brindle" else ["http://127.0.0.1:8987/"])
                ran.add(command)
            else:
                check_step(checkout, command, [], failures)
                ran.add(command)
        # The README's test command is the one CI runs (as a stage it times).
        with open(os.path.join(source, ".ci", "run")) as f:
            if not re.search(r'^(stage "[^"\n]*" )?bash scripts/test$', f.read(), re.M):
                failures.append(".ci/run does not run the README's test command bash scripts/test")
        for command in NOT_RUN:
            if command not in ran:
                failures.append("NOT_RUN names a command the README no longer gives: " + command)
    finally:
        shutil.rmtree(checkout.tree, ignore_errors=True)
    print("%d README commands run or excused, %d addresses fetched" % (len(ran), len(addresses)))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
