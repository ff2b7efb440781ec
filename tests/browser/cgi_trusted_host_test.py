"""trusted_hosts under CGI, behind Debian's apache2 and lighttpd
(tests/browser/cgi_install.py): the web server answers whatever Host it is
sent, so a name a stranger points at a trusted address (DNS rebinding) must
not reach the administrator's pages. From the trusted address, a request
that names the server (its address, localhost on loopback, server_hostname)
gets the profile's page with its form token; one with a foreign Host gets no
such page, and its POST back with that Host and Origin changes nothing even
with a valid token. A login with the password still works under any Host."""

import sys
import urllib.parse

from cgi_install import check_under_each_server
from cgi_requests_test import PASSWORD, Forms, prepared

FOREIGN = "evil.example"


def send(install, host, query="", fields=None, origin=None):
    """(status, page) of a request naming host, with a form posted when
    fields are given (Origin origin, the host's own by default)."""
    headers = {"Host": host, "Origin": origin or "http://" + host}
    data = urllib.parse.urlencode(fields).encode() if fields else None
    status, _, page = install.request(install.url(query), headers, data)
    return status, page


def profile_menu(page):
    """The fields of the profile page's menu form, or None."""
    parser = Forms()
    parser.feed(page)
    fields = parser.forms.get("menuForm")
    return dict(fields) if fields else None


def check_server(server, binary):
    with server(binary) as install:
        prepared(install, preferences=[("trusted_hosts", "127.0.0.1")])
        install.run("-rfcf", "combined", "-cm", "cd")
        port = install.port
        own = ["127.0.0.1:%d" % port, "localhost:%d" % port]
        foreign = [FOREIGN, "%s:%d" % (FOREIGN, port)]
        for host in own + foreign:
            status, page = send(install, host, "?open+combined")
            menu = profile_menu(page)
            if host in own:
                assert status == 200 and menu and menu.get("cgionly_form_token"), (host, status, page[:2000])
                token_form = menu
            else:
                assert not menu and "cgionly_configmenuoption" not in page, (host, status, page[:2000])
        # The POST back from the rebound name, with a token the trusted
        # address was given: nothing runs.
        form = dict(token_form, cgionly_configmenuoption="updatedb", cgionly_scriptsubmit="true")
        status, page = send(install, FOREIGN, fields=list(form.items()))
        assert "log entries added" not in page, (status, page[-2000:])
        # The site's own name, once server_hostname gives it.
        install.set_preference("server_hostname", "stats.example.test")
        status, page = send(install, "stats.example.test", "?open+combined")
        assert status == 200 and profile_menu(page), (status, page[:2000])
        # A login with the password under a foreign Host still works.
        status, page = send(install, FOREIGN, fields=[("cgionly_authentication_username", "default_admin"),
                                                      ("cgionly_authentication_password", PASSWORD),
                                                      ("cgionly_login", "Log In")])
        assert status == 200 and "cgionly_adminmenuoption" in page, (status, page[:2000])
    print("%s: trusted only under the server's own names; a login works under any" % server.SERVER)


def main(binary, shots):
    check_under_each_server(check_server, binary, shots)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
