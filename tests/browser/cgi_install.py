"""Brindle installed as a CGI program of Debian's lighttpd (CgiInstall) or
Debian's apache2 (ApacheInstall), the way the README's section "Behind a web
server" says: its commands run as written, with the README's folders and user
replaced by a scratch tree and, when the test does not run as root, the test's
own user. lighttpd runs from a main configuration made here (as Debian's, on a
free port of 127.0.0.1) that includes the folder the README's commands copy
examples/cgi/lighttpd.conf into. apache2 runs from a copy of Debian's
/etc/apache2 (its default modules, sites and configuration) with the system's
folders and ports made the scratch tree's, where the README's a2enmod and
a2enconf work; with https, its default-ssl site is on too, with a self-signed
certificate made here. Either is a BrindleInstall whose program runs under the
web server (info, run, url, get, set_preference, start, stop, close), so tests
written for the built-in server walk the CGI installation too."""

import contextlib
import getpass
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from brindle_browser import SKIP, SOURCE_DIR, BrindleInstall, free_port

LIGHTTPD = "/usr/sbin/lighttpd"
APACHE = "/usr/sbin/apache2"
APACHE_CONF = "/etc/apache2"
OPENSSL = "/usr/bin/openssl"
# The README's folders, and the user the web server runs programs as.
README_CGI_FOLDER = "/usr/lib/cgi-bin"
README_WEB_FOLDER = "/var/www"
README_DOCUMENT_ROOT = "/var/www/html"
README_CONF_FOLDER = "/etc/lighttpd/conf-enabled"
README_USER = "www-data"


def readme_cgi_commands(example):
    """The commands of the README's set-up block for a web server: the ```sh
    block that copies examples/cgi/<example>."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    for block in re.findall(r"```sh\n(.*?)```", readme, re.S):
        if "examples/cgi/" + example in block:
            return [re.sub(r"\s+#.*$", "", line) for line in block.strip().split("\n")
                    if line.strip() and not line.startswith("#")]
    raise RuntimeError("the README has no set-up block for " + example)


def readme_command(word):
    """The README's ```sh line that holds word."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    for block in re.findall(r"```sh\n(.*?)```", readme, re.S):
        for line in block.split("\n"):
            if word in line:
                return line
    raise RuntimeError("the README has no command with " + word)


class CgiInstall(BrindleInstall):
    """One installation below a scratch tree under lighttpd: the program in
    cgi-bin/brindle/ as the README says, the web server's own files in
    server/, the document root www/html/. Other layouts a careless
    administrator may choose (info_address is where the web server would
    hand out the LogAnalysisInfo folder's files):
    - "document_root": the program, brindle.cgi, in the document root;
    - "aliased": brindle.cgi in stats/, which the web server maps to /stats/,
      running its .cgi files and serving the rest;
    - "aliased_inside": the program in a folder inside the document root
      that an address of another name maps to, running every file there
      (here, the README's own block pointed at www/html/cgi4/)."""

    SERVER = "lighttpd"
    EXAMPLE = "lighttpd.conf"

    # BrindleInstall's own set-up (a link to the program, its own server) is
    # not run: the program is installed as the README says.
    def __init__(self, binary, layout="readme", cgi_limits=None, environment=None, https=False):
        self.binary = os.path.abspath(binary)
        self.top = tempfile.mkdtemp(prefix="brindle-cgi-")
        os.chmod(self.top, 0o755)
        self.root = os.getuid() == 0
        self.user = README_USER if self.root else getpass.getuser()
        self.group = README_USER if self.root else grp.getgrgid(os.getgid()).gr_name
        self.web_folder = os.path.join(self.top, "www")
        self.document_root = os.path.join(self.web_folder, "html")
        self.cgi_folder = os.path.join(self.top, "cgi-bin")
        self.server_folder = os.path.join(self.top, "server")
        self.https = https
        self.ssl_context = None
        os.makedirs(self.document_root)
        os.chmod(self.web_folder, 0o755)
        # The site's own icon, which a browser asks the server for.
        with open(os.path.join(self.document_root, "favicon.ico"), "wb") as f:
            f.write(bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b"))
        os.makedirs(self.server_folder)
        if self.root:
            shutil.chown(self.server_folder, self.user, self.group)
        self.port = free_port()
        self.process = None
        self.prepare_server()
        if layout in ("document_root", "aliased"):
            self.folder = self.document_root if layout == "document_root" else os.path.join(self.top, "stats")
            self.program_name = "brindle.cgi"
            self.script_url = "/brindle.cgi" if layout == "document_root" else "/stats/brindle.cgi"
            self.info_address = os.path.dirname(self.script_url).rstrip("/") + "/LogAnalysisInfo/"
            os.makedirs(self.folder, exist_ok=True)
            shutil.copy(self.binary, os.path.join(self.folder, self.program_name))
            self.give_to_server_user(self.folder)
            self.write_layout_configuration(layout)
        elif layout == "aliased_inside" and self.SERVER != "lighttpd":
            self.folder = os.path.join(self.document_root, "cgi4")
            self.program_name = "brindle"
            self.script_url = "/s4/brindle"
            self.info_address = "/cgi4/LogAnalysisInfo/"
            os.makedirs(self.folder)
            shutil.copy(self.binary, self.folder)
            self.give_to_server_user(self.folder)
            self.write_layout_configuration(layout)
        else:
            if layout == "aliased_inside":
                self.cgi_folder = os.path.join(self.document_root, "cgi4")
                self.info_address = "/cgi4/brindle/LogAnalysisInfo/"
            else:
                self.info_address = "/cgi-bin/brindle/LogAnalysisInfo/"
            self.folder = os.path.join(self.cgi_folder, "brindle")
            self.program_name = "brindle"
            self.script_url = "/cgi-bin/brindle/brindle"
            for command in readme_cgi_commands(self.EXAMPLE):
                self.shell(command)
            self.readme_installed()
        self.program = os.path.join(self.folder, self.program_name)
        if https:
            self.make_certificate()
        self.write_main_configuration(cgi_limits, environment or {})

    # What differs between the web servers.

    def prepare_server(self):
        self.conf_folder = os.path.join(self.top, "conf-enabled")
        os.makedirs(self.conf_folder)

    def readme_installed(self):
        # The copied configuration names the README's folders too.
        for name in os.listdir(self.conf_folder):
            path = os.path.join(self.conf_folder, name)
            with open(path) as f:
                text = self.readme_words(f.read())
            with open(path, "w") as f:
                f.write(text)

    def write_layout_configuration(self, layout):
        with open(os.path.join(self.conf_folder, "50-brindle.conf"), "w") as f:
            f.write('server.modules += ("mod_alias", "mod_cgi")\ncgi.assign = (".cgi" => "")\n')
            if layout == "aliased":
                f.write('alias.url += ("/stats/" => "%s/")\n' % self.folder)

    def readme_words(self, command):
        """A README command with its folders, program and user made this
        installation's."""
        command = command.replace(README_CGI_FOLDER, self.cgi_folder)
        command = command.replace(README_WEB_FOLDER, self.web_folder)
        command = self.configuration_words(command)
        command = command.replace("examples/", os.path.join(SOURCE_DIR, "examples") + "/")
        command = re.sub(r"(?<![\w/])build/brindle\b", self.binary, command)
        if not self.root:
            command = command.replace("-o %s -g %s" % (README_USER, README_USER), "")
            command = command.replace("runuser -u %s -- " % README_USER, "")
        return command

    def configuration_words(self, command):
        """command with the web server's configuration folder made this
        installation's."""
        return command.replace(README_CONF_FOLDER, self.conf_folder)

    def command_environment(self):
        """The environment of the README's commands run here."""
        return dict(os.environ)

    def shell(self, command):
        done = subprocess.run(["bash", "-c", self.readme_words(command)], cwd=SOURCE_DIR,
                              capture_output=True, text=True, timeout=600,
                              env=self.command_environment())
        if done.returncode != 0:
            raise RuntimeError("%s failed (%d):\n%s%s" % (command, done.returncode, done.stdout,
                                                          done.stderr))
        return done.stdout

    def make_certificate(self):
        """A self-signed certificate for 127.0.0.1, which the test's requests
        trust."""
        folder = os.path.join(self.top, "ssl")
        os.makedirs(folder)
        self.certificate = os.path.join(folder, "certificate.pem")
        self.key = os.path.join(folder, "key.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.key, "-out", self.certificate],
                       check=True, capture_output=True, timeout=120)
        self.ssl_context = ssl.create_default_context(cafile=self.certificate)

    def write_main_configuration(self, cgi_limits, environment):
        if self.https:
            raise RuntimeError("the HTTPS site is Apache's: use ApacheInstall")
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
        if ipv6_loopback():
            lines.append('$SERVER["socket"] == "[::1]:%d" { }' % self.port)
        lines.append('include "%s/*.conf"' % self.conf_folder)
        # As Debian's: listings possible, off unless a configuration turns them on.
        lines.append('server.modules += ("mod_dirlisting", "mod_staticfile")')
        if cgi_limits:
            lines.append("cgi.limits = (%s)" % ", ".join('"%s" => %d' % item for item in cgi_limits.items()))
        self.configuration = os.path.join(self.top, "lighttpd.conf")
        with open(self.configuration, "w") as f:
            f.write("\n".join(lines) + "\n")

    def check_configuration(self):
        check = subprocess.run([LIGHTTPD, "-tt", "-f", self.configuration], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError("lighttpd refuses the configuration:\n" + check.stdout + check.stderr)

    def server_command(self):
        return [LIGHTTPD, "-D", "-f", self.configuration]

    def server_logs(self):
        return ["lighttpd-output.txt", "server/error.log"]

    # The same under both web servers.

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

    def confirm_not_served(self):
        """The README's command (the README's layout) by which the
        administrator confirms, as the web server's user, that the folder is
        not served: a run whose check cannot ask (HTTPS) then goes on."""
        self.shell(readme_command("NotServedConfirmed"))

    def start(self):
        """Starts the web server in the foreground of its own process group
        and waits until it answers."""
        self.check_configuration()
        self.output = open(os.path.join(self.top, "%s-output.txt" % self.SERVER), "w")
        self.process = subprocess.Popen(self.server_command(), stdout=self.output,
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        env=self.command_environment())
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("%s did not start:\n%s" % (self.SERVER, self.server_log()))

    def server_log(self):
        texts = []
        for name in self.server_logs():
            path = os.path.join(self.top, name)
            if os.path.exists(path):
                with open(path) as f:
                    texts.append(f.read())
        return "\n".join(texts)

    def origin(self, host="127.0.0.1"):
        """The site's origin: http on the port, or https on the HTTPS site's
        port when the installation has one; host "[::1]" reaches the plain
        site over IPv6."""
        if self.https and host == "127.0.0.1":
            return "https://127.0.0.1:%d" % self.ssl_port
        return "http://%s:%d" % (host, self.port)

    def url(self, query=""):
        """The program's address followed by query ("?view+x"), or the start
        page for ""."""
        return self.origin() + self.script_url + query

    def opener(self, *handlers):
        """A urllib opener that trusts the installation's certificate."""
        return urllib.request.build_opener(urllib.request.HTTPSHandler(context=self.ssl_context),
                                           *handlers)

    def request(self, address, headers=None, data=None):
        """(status, headers, body) of a request for address (a full URL)."""
        try:
            with self.opener().open(urllib.request.Request(address, data=data, headers=headers or {}),
                                    timeout=300) as answer:
                return answer.status, answer.headers, answer.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode("utf-8", "replace")

    def get(self, query="", path=None, headers=None, host="127.0.0.1"):
        """(status, body) of a plain GET of the program (or of another path
        of the server), with the given headers, at host."""
        address = self.origin(host) + (path if path is not None else self.script_url + query)
        status, _, body = self.request(address, headers)
        return status, body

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


class ApacheInstall(CgiInstall):
    """The installation under Debian's apache2: its configuration a copy of
    /etc/apache2 in apache2/, where the README's commands enable the CGI
    module and copy examples/cgi/apache2.conf; the site on a free port of
    127.0.0.1 (and of ::1 where the machine has it), with https the
    default-ssl site on a second port. The layout "aliased_inside" is a
    ScriptAlias /s4/ of the folder cgi4/ of the document root."""

    SERVER = "apache2"
    EXAMPLE = "apache2.conf"

    def prepare_server(self):
        self.conf = os.path.join(self.top, "apache2")
        self.ssl_port = free_port()
        self.ipv6 = ipv6_loopback()
        shutil.copytree(APACHE_CONF, self.conf, symlinks=True)
        for name in ("run", "lock", "log"):
            os.makedirs(os.path.join(self.server_folder, name))
        self.give_to_server_user(self.server_folder)
        os.makedirs(os.path.join(self.top, "state"))
        replacements = [
            (APACHE_CONF, self.conf),
            (README_WEB_FOLDER, self.web_folder),
            (README_CGI_FOLDER, self.cgi_folder),
            ("/etc/ssl/certs/ssl-cert-snakeoil.pem", os.path.join(self.top, "ssl", "certificate.pem")),
            ("/etc/ssl/private/ssl-cert-snakeoil.key", os.path.join(self.top, "ssl", "key.pem")),
        ]
        for folder, _, files in os.walk(self.conf):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or name == "magic":
                    continue
                with open(path) as f:
                    text = f.read()
                for old, new in replacements:
                    text = text.replace(old, new)
                if name == "ports.conf":
                    listen = "Listen 127.0.0.1:%d" % self.port
                    if self.ipv6:
                        listen += "\nListen [::1]:%d" % self.port
                    text = re.sub(r"(?m)^Listen 80$", listen, text)
                    text = re.sub(r"(?m)^(\s*)Listen 443$", r"\g<1>Listen 127.0.0.1:%d" % self.ssl_port, text)
                text = text.replace("<VirtualHost *:80>", "<VirtualHost *:%d>" % self.port)
                text = text.replace("<VirtualHost *:443>", "<VirtualHost *:%d>" % self.ssl_port)
                text = text.replace("<VirtualHost _default_:443>", "<VirtualHost _default_:%d>" % self.ssl_port)
                with open(path, "w") as f:
                    f.write(text)
        with open(os.path.join(self.conf, "envvars"), "w") as f:
            f.write("".join("export %s=%s\n" % item for item in (
                ("APACHE_RUN_USER", self.user), ("APACHE_RUN_GROUP", self.group),
                ("APACHE_PID_FILE", os.path.join(self.server_folder, "run", "apache2.pid")),
                ("APACHE_RUN_DIR", os.path.join(self.server_folder, "run")),
                ("APACHE_LOCK_DIR", os.path.join(self.server_folder, "lock")),
                ("APACHE_LOG_DIR", os.path.join(self.server_folder, "log")),
                ("LANG", "C"))))

    def configuration_words(self, command):
        return command.replace(APACHE_CONF, self.conf)

    def command_environment(self):
        # a2enmod and a2enconf work on the copy and keep their state in it.
        return dict(os.environ, APACHE_CONFDIR=self.conf,
                    APACHE_STATE_DIRECTORY=os.path.join(self.top, "state"))

    def readme_installed(self):
        # The copied configuration names the README's folders too.
        path = os.path.join(self.conf, "conf-available", "brindle.conf")
        with open(path) as f:
            text = self.readme_words(f.read())
        with open(path, "w") as f:
            f.write(text)

    def write_layout_configuration(self, layout):
        self.shell("a2enmod cgi")
        if layout == "document_root":
            text = ("<Directory %s>\n  Options +ExecCGI\n  AddHandler cgi-script .cgi\n</Directory>\n"
                    % self.document_root)
        elif layout == "aliased":
            text = ("Alias /stats/ %s/\n<Directory %s>\n  Options +ExecCGI\n  AddHandler cgi-script .cgi\n"
                    "  Require all granted\n</Directory>\n" % (self.folder, self.folder))
        else:
            text = "ScriptAlias /s4/ %s/\n" % self.folder
        with open(os.path.join(self.conf, "conf-available", "brindle.conf"), "w") as f:
            f.write(text)
        self.shell("a2enconf brindle")

    def write_main_configuration(self, cgi_limits, environment):
        if cgi_limits or environment:
            raise RuntimeError("cgi_limits and environment are lighttpd's")
        if self.https:
            self.shell("a2enmod ssl")
            self.shell("a2ensite default-ssl")

    def check_configuration(self):
        check = subprocess.run(["/usr/sbin/apache2ctl", "configtest"], capture_output=True, text=True,
                               env=self.command_environment())
        if check.returncode != 0:
            raise RuntimeError("apache2 refuses the configuration:\n" + check.stdout + check.stderr)

    def server_command(self):
        return ["bash", "-c", '. "$APACHE_CONFDIR/envvars" && exec %s -d "$APACHE_CONFDIR" -DFOREGROUND'
                % APACHE]

    def server_logs(self):
        return ["apache2-output.txt", "server/log/error.log"]


def ipv6_loopback():
    """Whether the machine has ::1 to listen on."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def lighttpd_missing():
    return not os.path.exists(LIGHTTPD)


def require_lighttpd():
    if lighttpd_missing():
        print("lighttpd is not installed: skipped")
        raise SystemExit(SKIP)


def require_web_servers():
    """Both web servers, and openssl for the HTTPS site's certificate."""
    missing = [path for path in (LIGHTTPD, APACHE, OPENSSL) if not os.path.exists(path)]
    if missing:
        print("%s not installed: skipped" % ", ".join(missing))
        raise SystemExit(SKIP)


def check_under_each_server(check_server, binary, shots):
    """check_server(install_class, binary) under Apache, then lighttpd; the
    test skipped when either is missing."""
    require_web_servers()
    os.makedirs(shots, exist_ok=True)
    for server in (ApacheInstall, CgiInstall):
        check_server(server, binary)


def server_user_name():
    return README_USER if os.getuid() == 0 else pwd.getpwuid(os.getuid()).pw_name
