"""The README's example commands, run as they are written. Every ```sh block
whose first line is a command of the checkout (build/brindle, cp, sed, echo)
runs, in the README's order, in a scratch folder laid out as a checkout
(build/brindle, examples/) after the sample of scripts/sample; the lines under
a command that are not commands are its output, which must be exactly the
command's non-empty output lines. A command without such lines must succeed.
The placeholder /path/to/access.log names the sample log. Blocks that install
or build (bash scripts/..., the launcher) are left out.
    python3 tests/scripts/readme_commands_test.py SOURCE_DIR BRINDLE_BINARY"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMANDS = ("build/brindle ", "cp ", "sed ", "echo ")


def blocks(readme):
    """The lines of each ```sh block."""
    found = []
    for match in re.finditer(r"```sh\n(.*?)```", readme, re.S):
        found.append(match.group(1).rstrip("\n").split("\n"))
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


def run(tree, command):
    done = subprocess.run(["bash", "-c", command], cwd=tree, capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "HOME": tree}, timeout=600)
    lines = [l.rstrip("\r") for l in (done.stdout + done.stderr).split("\n")]
    return done.returncode, [l for l in lines if l.strip()]


def main(source, binary):
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    tree = tempfile.mkdtemp(prefix="brindle-readme-")
    failures = []
    ran = 0
    try:
        os.makedirs(os.path.join(tree, "build", "sample"))
        os.symlink(os.path.abspath(binary), os.path.join(tree, "build", "brindle"))
        os.symlink(os.path.join(source, "examples"), os.path.join(tree, "examples"))
        sample = os.path.join(tree, "build", "sample", "access.log")
        # What scripts/sample does before the README's commands.
        subprocess.run([sys.executable, os.path.join(source, "scripts", "make_sample_log.py"),
                        "--lines", "100000", "-o", sample], check=True)
        for command in ("mkdir -p build/LogAnalysisInfo/Configs",
                        "cp examples/profiles/combined build/LogAnalysisInfo/Configs/combined",
                        "build/brindle -rfcf combined -lsu \"$PWD/build/sample/access.log\" -cm cd"):
            status, output = run(tree, command)
            if status != 0:
                raise RuntimeError("%s failed:\n%s" % (command, "\n".join(output)))
        for block in blocks(readme):
            if not block[0].startswith(COMMANDS):
                continue
            for command, expected in steps(block):
                command = command.replace("/path/to/access.log", sample)
                status, output = run(tree, command)
                ran += 1
                if expected and output != expected:
                    failures.append("%s\n  expected: %r\n  printed:  %r" % (command, expected, output))
                elif not expected and status != 0:
                    failures.append("%s\n  failed (%d): %r" % (command, status, output))
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    print("%d README commands run" % ran)
    if ran == 0:
        failures.append("no README command was found")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
