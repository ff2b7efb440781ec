"""A CGI installation whose LogAnalysisInfo folder the web server would hand
out, under Debian's apache2 and lighttpd (tests/browser/cgi_install.py): the
program in the document root, in a folder an address maps to that serves
what it does not run, and in a folder inside the document root that an
address of another name runs (Apache's ScriptAlias; the README's lighttpd
block pointed there). Nothing a request carries answers the check (the
probe's own header), and asking over IPv6 or HTTPS does not pass it: each
way is refused with no setup token made, and the refused folder keeps
nothing to fetch. Over HTTPS the check cannot ask at all: the README's
installation is refused until the administrator tries the addresses the page
names and confirms with the README's command. The README's Apache
installation (examples/cgi/apache2.conf) offers its first run over plain HTTP
and IPv6, serves nothing of its folder, and takes the first password with
the token read as the web server's user."""

import os
import re
import sys
import urllib.parse

from cgi_install import ApacheInstall, CgiInstall, ipv6_loopback, require_web_servers, server_user_name

SERVERS = (ApacheInstall, CgiInstall)
# The layouts a careless administrator may choose (cgi_install.CgiInstall).
SERVED_LAYOUTS = ("document_root", "aliased", "aliased_inside")
REFUSED = "will not run from here"
# What a folder that refused its run may hold: the deny file and the file
# whose addresses the administrator tries; no secret, nothing of the
# installation.
HARMLESS_FILES = {".htaccess", "ServedCheck"}


def text_of(page):
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", page))


def refused_ways(install):
    """(label, headers, host) of each way a client may try to pass the check."""
    ways = [("plain", {}, "127.0.0.1"),
            ("the probe's own header", {"X-Brindle-Folder-Probe": "1"}, "127.0.0.1")]
    if ipv6_loopback():
        ways.append(("over IPv6", {}, "[::1]"))
    return ways


def assert_refused(label, status, page):
    assert status == 403 and REFUSED in text_of(page), (label, status, text_of(page)[:2000])
    assert "setup_token" not in page, (label, page[:2000])


def assert_nothing_to_fetch(install, label):
    """No setup token was made, and the folder keeps nothing but harmless
    files, none of them served with the installation's secrets."""
    kept = set()
    for folder, _, files in os.walk(install.info()):
        for name in files:
            kept.add(os.path.relpath(os.path.join(folder, name), install.info()))
    assert kept <= HARMLESS_FILES, (label, sorted(kept))
    for name in ("IPC/SetupToken", "AdminPassword", "DefaultConfig", "TaskLog", "IPC/Errors"):
        status, body = install.get(path=install.info_address + name)
        assert status != 200, (label, name, body[:300])


def check_served_layouts(binary):
    """Each served layout under each server, each way in: refused, and the
    folder keeps nothing to fetch."""
    for server in SERVERS:
        for layout in SERVED_LAYOUTS:
            with server(binary, layout=layout) as install:
                install.start()
                for way, headers, host in refused_ways(install):
                    label = "%s %s, %s" % (server.SERVER, layout, way)
                    status, page = install.get(headers=headers, host=host)
                    assert_refused(label, status, page)
                    assert_nothing_to_fetch(install, label)
    print("served folders refused under apache2 and lighttpd, with the probe's header and over IPv6; "
          "nothing left to fetch")


def check_https(binary):
    """Over HTTPS the check cannot ask: a served folder is refused, and so is
    the README's installation until its administrator confirms, after trying
    the addresses the page names, with the README's command."""
    with ApacheInstall(binary, layout="aliased", https=True) as install:
        install.start()
        status, page = install.get()
        assert_refused("https, aliased", status, page)
        assert_nothing_to_fetch(install, "https, aliased")
    with ApacheInstall(binary, https=True) as install:
        install.start()
        status, page = install.get()
        assert_refused("https, the README's", status, page)
        text = text_of(page)
        confirmation = install.info("NotServedConfirmed")
        assert confirmation in text and "runuser -u %s -- touch" % server_user_name() in text, text[:3000]
        addresses = re.findall(r"https://127\.0\.0\.1:\d+/\S*?ServedCheck", text)
        assert addresses and all(a.startswith(install.origin()) for a in addresses), text[:3000]
        for address in addresses:
            status, _, body = install.request(address)
            assert status in (403, 404) and "deny every request" not in body, (address, status)
        assert not os.path.exists(install.info("IPC/SetupToken"))
        install.confirm_not_served()
        status, page = install.get()
        assert status == 200 and "setup_token" in page, (status, text_of(page)[:2000])
        assert os.path.exists(install.info("IPC/SetupToken"))
        assert not os.path.exists(install.info("ServedCheck"))
        status, _ = install.get(path=install.info_address + "IPC/SetupToken")
        assert status in (403, 404), status
    print("HTTPS: a served folder refused; the README's installation refused until confirmed")


def check_readme_apache(binary):
    """The README's Apache installation: the first run over plain HTTP and
    over IPv6 (the check asks the web server at its IPv6 address), nothing of
    the folder served, the first password chosen with the token read as the
    web server's user."""
    with ApacheInstall(binary) as install:
        install.start()
        hosts = ["127.0.0.1"] + (["[::1]"] if ipv6_loopback() else [])
        for host in hosts:
            status, page = install.get(host=host)
            assert status == 200 and "setup_token" in page, (host, status, text_of(page)[:2000])
        token_file = install.info("IPC/SetupToken")
        assert token_file in text_of(page) and server_user_name() in text_of(page), text_of(page)[:2000]
        for name in ("IPC/SetupToken", "DefaultConfig", "TaskLog", ".htaccess"):
            status, body = install.get(path=install.info_address + name)
            assert status in (403, 404), (name, status, body[:300])
        token = install.shell("runuser -u www-data -- cat " + token_file.replace(install.cgi_folder, "/usr/lib/cgi-bin")).strip()
        form = urllib.parse.urlencode([("setup_token", token), ("password1", "secret"),
                                       ("password2", "secret"), ("finish", "Finish")]).encode()
        status, _, page = install.request(install.url(), {"Origin": install.origin()}, form)
        assert status == 200 and os.path.exists(install.info("AdminPassword")), (status, text_of(page)[:2000])
        assert not os.path.exists(token_file)
    print("the README's Apache installation: first run over HTTP and IPv6, its folder not served")


def main(binary, shots):
    require_web_servers()
    os.makedirs(shots, exist_ok=True)
    check_served_layouts(binary)
    check_https(binary)
    check_readme_apache(binary)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
