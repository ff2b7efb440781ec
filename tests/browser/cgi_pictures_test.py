"""The folder of the pictures under Debian's lighttpd and apache2, installed
with the README's commands (tests/browser/cgi_install.py): the first
administrative page offers a real folder (or none) and an address of the
request's own scheme; a folder that cannot take the test picture is not
saved, and the page asks again, saying why; a folder that takes it is saved
and shown from its address; and when the web server can no longer write the
pictures, the administrative pages come without them, each one document
under one header."""

import hashlib
import html
import os
import re
import shutil
import stat
import subprocess
import sys
import urllib.parse
import urllib.request

from brindle_browser import SOURCE_DIR
from cgi_install import ApacheInstall, CgiInstall, require_web_servers
from cgi_requests_test import Client, Forms, PASSWORD

# The placeholder an earlier page offered, which no machine has.
PLACEHOLDER = "/full/path/to/web/site/root"


class SecureClient(Client):
    """A Client that trusts the installation's certificate (its HTTPS site)."""

    def __init__(self, install):
        super().__init__(install)
        self.opener = install.opener(urllib.request.HTTPCookieProcessor(self.cookies))


def installed(install):
    """The installation started with its administrator password and the
    example profile "combined"; no pictures' folder is chosen yet."""
    install.start()
    install.get()  # the first request makes LogAnalysisInfo
    with open(install.info("AdminPassword"), "w") as f:
        f.write(hashlib.md5(PASSWORD.encode()).hexdigest())
    os.makedirs(install.info("Configs"), exist_ok=True)
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "profiles", "combined"), install.info("Configs/combined"))
    install.give_to_server_user(install.info())


def text_of(page):
    return re.sub(r"\s+", " ", html.unescape(re.sub(r"<[^>]+>", " ", page)))


def assert_one_document(what, status, page):
    """A page of its own: status 200, one document, and no header lines in
    its body (a second answer written after the first had begun)."""
    headers_in_body = re.findall(r"(?mi)^(?:Status|Content-type): .*$", page)
    assert status == 200 and page.count("<html") == 1 and not headers_in_body, (
        what, status, page.count("<html"), headers_in_body, text_of(page)[:2000])


def folder_form(page):
    """The fields of the server-folder page's form."""
    parser = Forms()
    parser.feed(page)
    for fields in parser.forms.values():
        if ("i", "chooseserverdir") in fields:
            return dict(fields)
    raise AssertionError("no server-folder form: " + text_of(page)[:2000])


def saved_folder(install):
    with open(install.info("DefaultConfig")) as f:
        found = re.search(r'(?m)^\s*statistics_server_directory\s+"?([^"\n]*?)"?\s*$', f.read())
    return found.group(1) if found else ""


def submit(client, form, folder):
    fields = dict(form, ssd=folder, next="Next")
    return client.send("", list(fields.items()))


def check_folder_page(binary, install_class, https=False):
    """What the first administrative page offers, what a refused folder
    leaves, and a folder that takes the test picture."""
    with install_class(binary, https=https) as install:
        installed(install)
        if https:
            # Over HTTPS the program cannot ask the web server about its
            # folder: the administrator confirms it, as the README says.
            install.confirm_not_served()
        client = (SecureClient if https else Client)(install)
        status, _, page = client.log_in()
        assert status == 200, (status, text_of(page)[:2000])
        form = folder_form(page)
        # A real folder's place (the web server's document root, Debian's,
        # or nothing to fill in), and an address of the request's scheme.
        offered = form["ssd"]
        assert PLACEHOLDER not in offered, offered
        assert offered == "" or os.path.isdir(os.path.dirname(offered.rstrip("/"))), offered
        scheme = "https" if https else "http"
        assert form["ssu"] == "%s://127.0.0.1:%d/brindle/" % (
            scheme, install.ssl_port if https else install.port), form["ssu"]
        # The folder as offered, and folders no user can write: the page is
        # asked again with why, nothing is saved, and every administrative
        # page is one document under one header.
        refused = [os.path.join(install.document_root, "favicon.ico", "brindle"), "", PLACEHOLDER + "/brindle"]
        # (Whether the web server's user may write the offered folder, or
        # make it.)
        writable = offered and subprocess.run(install.as_server_user(
            ["sh", "-c", 'test -w "$1" || { test ! -e "$1" && test -w "${1%/*}"; }', "-",
             offered.rstrip("/")])).returncode == 0
        if not writable:
            refused.insert(0, offered)
        for folder in refused:
            status, _, page = submit(client, form, folder)
            assert_one_document(folder, status, page)
            assert "Nothing was saved" in text_of(page) and folder_form(page)["ssd"].rstrip("/") == folder, (
                folder, text_of(page)[:2000])
            assert saved_folder(install) == "", (folder, saved_folder(install))
            for query in ("?admin", "?preferences"):
                status, _, page = client.send(query)
                assert_one_document(query, status, page)
        # The README's folder takes the picture, which its address shows.
        good = os.path.join(install.document_root, "brindle")
        status, _, page = submit(client, form, good)
        assert_one_document(good, status, page)
        assert saved_folder(install) == good + "/", saved_folder(install)
        picture = re.search(r'<img [^>]*src="([^"]+title\.gif)"', page)
        assert picture, text_of(page)[:2000]
        status, _ = install.get(path=urllib.parse.urlsplit(picture.group(1)).path)
        assert status == 200, picture.group(1)
    print("%s%s: offered %r, refused %d folders, saved the README's" % (
        install.SERVER, " over HTTPS" if https else "", offered, len(refused)))


def check_pictures_no_longer_writable(binary, install_class):
    """A saved folder whose pictures the web server can no longer write:
    the administrative pages come without their pictures, whole."""
    with install_class(binary) as install:
        installed(install)
        pictures = os.path.join(install.document_root, "brindle")
        install.set_preference("statistics_server_directory", pictures + "/")
        install.set_preference("statistics_server_url", install.origin() + "/brindle/")
        picts = os.path.join(pictures, "picts")
        os.makedirs(picts, exist_ok=True)
        install.give_to_server_user(pictures)
        os.chmod(picts, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        client = Client(install)
        status, _, page = client.log_in()
        assert_one_document("login", status, page)
        for query in ("?admin", "?preferences", "?open+combined"):
            status, _, page = client.send(query)
            assert_one_document(query, status, page)
            assert "Brindle Error" not in page, (query, text_of(page)[:2000])
        assert os.listdir(picts) == [], os.listdir(picts)
    print("%s: administrative pages whole without their pictures" % install.SERVER)


def main(binary, shots):
    require_web_servers()
    for install_class in (CgiInstall, ApacheInstall):
        check_folder_page(binary, install_class)
        check_pictures_no_longer_writable(binary, install_class)
    check_folder_page(binary, ApacheInstall, https=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
