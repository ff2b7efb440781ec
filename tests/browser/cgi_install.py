"""Brindle installed as a CGI program of Debian's lighttpd, the way the
README's section "Behind a web server" says: its commands run as written,
with the README's folders and user replaced by a scratch tree and, when the
test does not run as root, the test's own user. lighttpd runs from a main
configuration made here (as Debian's, on a free port of 127.0.0.1) that
includes the folder the README's commands copy examples/cgi/lighttpd.conf
into. CgiInstall is a BrindleInstall whose program runs under lighttpd (info,
run, url, get, set_preference, start, stop, close), so tests written for the
built-in server walk the CGI installation too."""

import contextlib
import getpass
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from brindle_browser import SKIP, SOURCE_DIR, BrindleInstall, fetch, free_port

LIGHTTPD = "/usr/sbin/lighttpd"
# The README's folders, and the user the web server runs programs as.
README_CGI_FOLDER = "/usr/lib/cgi-bin"
README_DOCUMENT_ROOT = "/var/www/html"
README_CONF_FOLDER = "/etc/lighttpd/conf-enabled"
README_USER = "www-data"


def readme_cgi_commands():
    """The commands of the README's lighttpd set-up block: the ```sh block
    that copies examples/cgi/lighttpd.conf."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    for block in re.findall(r"```sh\n(.*?)```", readme, re.S):
        if "examples/cgi/lighttpd.conf" in block:
            return [re.sub(r"\s+#.*$", "", line) for line in block.strip().split("\n")
                    if line.strip() and not line.startswith("#")]
    raise RuntimeError("the README has no lighttpd set-up block")


class CgiInstall(BrindleInstall):
    """One installation below a scratch tree: the program in cgi-bin/brindle/
    as the README says (or, with the layout "document_root", as brindle.cgi in
    the document root; "aliased", as brindle.cgi in stats/, which the web
    server maps to /stats/), the web server's own files in server/, the
    document root htdocs/."""

    # BrindleInstall's own set-up (a link to the program, its own server) is
    # not run: the program is installed as the README says.
    def __init__(self, binary, layout="readme", cgi_limits=None, environment=None):
        self.binary = os.path.abspath(binary)
        self.top = tempfile.mkdtemp(prefix="brindle-cgi-")
        os.chmod(self.top, 0o755)
        self.root = os.getuid() == 0
        self.user = README_USER if self.root else getpass.getuser()
        self.group = README_USER if self.root else grp.getgrgid(os.getgid()).gr_name
        self.document_root = os.path.join(self.top, "htdocs")
        self.conf_folder = os.path.join(self.top, "conf-enabled")
        self.server_folder = os.path.join(self.top, "server")
        for folder in (self.document_root, self.conf_folder):
            os.makedirs(folder)
        # The site's own icon, which a browser asks the server for.
        with open(os.path.join(self.document_root, "favicon.ico"), "wb") as f:
            f.write(bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b"))
        os.makedirs(self.server_folder)
        if self.root:
            shutil.chown(self.server_folder, self.user, self.group)
        self.port = free_port()
        self.process = None
        # Two layouts a careless administrator may choose, beside the README's:
        # the program in the document root, or in a folder the web server maps
        # to an address (runs its .cgi files and serves the rest).
        if layout in ("document_root", "aliased"):
            self.folder = self.document_root if layout == "document_root" else os.path.join(self.top, "stats")
            self.program_name = "brindle.cgi"
            self.script_url = "/brindle.cgi" if layout == "document_root" else "/stats/brindle.cgi"
            os.makedirs(self.folder, exist_ok=True)
            shutil.copy(self.binary, os.path.join(self.folder, self.program_name))
            with open(os.path.join(self.conf_folder, "50-brindle.conf"), "w") as f:
                f.write('server.modules += ("mod_alias", "mod_cgi")\ncgi.assign = (".cgi" => "")\n')
                if layout == "aliased":
                    f.write('alias.url += ("/stats/" => "%s/")\n' % self.folder)
            self.give_to_server_user(self.folder)
        else:
            self.folder = os.path.join(self.top, "cgi-bin", "brindle")
            self.program_name = "brindle"
            self.script_url = "/cgi-bin/brindle/brindle"
            for command in readme_cgi_commands():
                self.shell(command)
            # The copied configuration names the README's folders too.
            for name in os.listdir(self.conf_folder):
                path = os.path.join(self.conf_folder, name)
                with open(path) as f:
                    text = self.readme_words(f.read())
                with open(path, "w") as f:
                    f.write(text)
        self.program = os.path.join(self.folder, self.program_name)
        self.write_main_configuration(cgi_limits, environment or {})

    def readme_words(self, command):
        """A README command with its folders, program and user made this
        installation's."""
        command = command.replace(README_CGI_FOLDER, os.path.join(self.top, "cgi-bin"))
        command = command.replace(README_DOCUMENT_ROOT, self.document_root)
        command = command.replace(README_CONF_FOLDER, self.conf_folder)
        command = command.replace("examples/", os.path.join(SOURCE_DIR, "examples") + "/")
        command = re.sub(r"(?<![\w/])build/brindle\b", self.binary, command)
        if not self.root:
            command = command.replace("-o %s -g %s" % (README_USER, README_USER), "")
            command = command.replace("sudo -u %s " % README_USER, "")
        else:
            command = command.replace("sudo -u %s " % README_USER, "/usr/sbin/runuser -u %s -- " % README_USER)
        return command

    def shell(self, command):
        done = subprocess.run(["bash", "-c", self.readme_words(command)], cwd=SOURCE_DIR,
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise RuntimeError("%s failed (%d):\n%s%s" % (command, done.returncode, done.stdout,
                                                          done.stderr))
        return done.stdout

    def write_main_configuration(self, cgi_limits, environment):
        # lighttpd keeps a large request body in a file of its upload folder
        # (by default $TMPDIR, which its user may not write to).
        uploads = os.path.join(self.top, "uploads")
        os.makedirs(uploads, exist_ok=True)
        self.give_to_server_user(uploads)
        lines = [
            'server.upload-dirs = ("%s")' % uploads,
            'server.document-root = "%s"' % self.document_root,
            'server.bind = "127.0.0.1"',
            "server.port = %d" % self.port,
            'server.pid-file = "%s/lighttpd.pid"' % self.server_folder,
            'server.errorlog = "%s/error.log"' % self.server_folder,
            'server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_setenv")',
            'index-file.names = ("index.html")',
            'mimetype.assign = (".html" => "text/html", ".gif" => "image/gif", ".png" => "image/png", ".ico" => "image/gif")',
        ]
        if self.root:
            lines += ['server.username = "%s"' % self.user, 'server.groupname = "%s"' % self.group]
        if environment:
            lines.append("setenv.set-environment = (%s)" % ", ".join(
                '"%s" => "%s"' % item for item in environment.items()))
        lines.append('include "%s/*.conf"' % self.conf_folder)
        lines.append('server.modules += ("mod_staticfile")')
        if cgi_limits:
            lines.append("cgi.limits = (%s)" % ", ".join('"%s" => %d' % item for item in cgi_limits.items()))
        self.configuration = os.path.join(self.top, "lighttpd.conf")
        with open(self.configuration, "w") as f:
            f.write("\n".join(lines) + "\n")

    def give_to_server_user(self, path):
        if not self.root:
            return
        for folder, folders, files in os.walk(path):
            shutil.chown(folder, self.user, self.group)
            for name in files:
                shutil.chown(os.path.join(folder, name), self.user, self.group)

    def as_server_user(self, words):
        return (["/usr/sbin/runuser", "-u", self.user, "--"] if self.root else []) + words

    def run(self, *words, check=True, timeout=600, as_root=False):
        """Runs the program from the command line as the README says: as the
        web server's user (as_root: as root, which the README warns against)."""
        command = [self.program, *words]
        result = subprocess.run(command if as_root else self.as_server_user(command), cwd=self.folder,
                                capture_output=True, text=True, timeout=timeout,
                                env={"PATH": "/usr/bin:/bin"})
        if check and result.returncode != 0:
            raise RuntimeError("brindle %s failed (%d):\n%s%s" % (
                " ".join(words), result.returncode, result.stdout, result.stderr))
        return result

    def start(self):
        """Starts lighttpd in the foreground of its own process group and
        waits until it answers."""
        check = subprocess.run([LIGHTTPD, "-tt", "-f", self.configuration], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError("lighttpd refuses the configuration:\n" + check.stdout + check.stderr)
        self.output = open(os.path.join(self.top, "lighttpd-output.txt"), "w")
        self.process = subprocess.Popen([LIGHTTPD, "-D", "-f", self.configuration], stdout=self.output,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("lighttpd did not start:\n" + self.server_log())

    def server_log(self):
        texts = []
        for name in ("lighttpd-output.txt", "server/error.log"):
            path = os.path.join(self.top, name)
            if os.path.exists(path):
                with open(path) as f:
                    texts.append(f.read())
        return "\n".join(texts)

    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def url(self, query=""):
        """The program's address followed by query ("?view+x"), or the start
        page for ""."""
        return self.origin() + self.script_url + query

    def get(self, query="", path=None):
        """(status, body) of a plain GET of the program (or of another path
        of the server)."""
        return fetch(self.origin() + path if path is not None else self.url(query), timeout=300)

    def stop(self):
        if self.process:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            self.process = None
            self.output.close()

    def close(self):
        self.stop()
        shutil.rmtree(self.top, ignore_errors=True)

def lighttpd_missing():
    return not os.path.exists(LIGHTTPD)


def require_lighttpd():
    if lighttpd_missing():
        print("lighttpd is not installed: skipped")
        raise SystemExit(SKIP)


def server_user_name():
    return README_USER if os.getuid() == 0 else pwd.getpwuid(os.getuid()).pw_name
