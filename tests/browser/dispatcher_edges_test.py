"""The form dispatcher's corners through the real server, posted as the
administrator's own pages post them (login cookie, form token, own origin):
the documentation button alone opens the documentation; "view statistics"
posted with "main menu" shows the main menu; the menu's "openconfig" choice
opens no profile; of two Browse buttons the one whose name sorts first is
browsed, and none when a script submitted the form; a refused remember-me
choice sets no cookie; an unknown configuration mode in an address is a bad
request, not a failure of the server."""

import http.cookiejar
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

from brindle_browser import BrindleInstall, add_profile, set_admin_password

PASSWORD = "dispatcher-edges"


class Administrator:
    """A requester logged in through the login form, with its cookie."""

    def __init__(self, install):
        self.install = install
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))
        status, _, body = self.post("?mainmenu", {"cgionly_authentication_password": PASSWORD,
                                                  "cgionly_login": "Log In"}, token=False)
        assert status == 200 and "Administrative Menu" in title(body), (status, body[:600])

    def token(self):
        _, _, page = self.request("?mainmenu")
        match = re.search(r'name="cgionly_form_token" value="([0-9a-f]+)"', page)
        assert match, page[:600]
        return match.group(1)

    def request(self, query, data=None, headers=None):
        request = urllib.request.Request(self.install.url(query), data=data, headers=headers or {})
        try:
            with self.opener.open(request, timeout=60) as answer:
                return answer.status, answer.headers, answer.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode("utf-8", "replace")

    def post(self, query, fields, token=True):
        fields = dict(fields)
        if token:
            fields["cgionly_form_token"] = self.token()
        origin = "http://127.0.0.1:%d" % self.install.port
        return self.request(query, urllib.parse.urlencode(fields).encode(), {"Origin": origin})


def title(body):
    match = re.search(r"<title>([^<]*)</title>", body, re.I)
    return match.group(1).strip() if match else ""


def check_dispatch(admin):
    status, _, body = admin.post("", {"cgionly_viewdocs": "Documentation"})
    assert status == 200 and "Documentation" in title(body), (status, title(body))

    status, _, body = admin.post("", {"cgionly_viewstats": "View", "cgionly_adminmenu": "Main Menu",
                                      "cgionly_config_to_use": "sample"})
    assert status == 200 and "Administrative Menu" in title(body), (status, title(body))
    assert "Total hits" not in body

    status, _, body = admin.post("", {"cgionly_configmenuoption": "openconfig",
                                      "cgionly_config_to_use": "sample"})
    assert status < 500, (status, body[:600])
    assert "Configuration Options" not in title(body) and "Total hits" not in body, title(body)

    status, _, body = admin.post("?editoptions+sample+database", {"browsefor_lsu0": "Browse",
                                                                  "browsefor_dd": "Browse"})
    assert status == 200 and title(body) == 'Browsing for "Database folder"', (status, title(body))
    status, _, body = admin.post("?editoptions+sample+database", {"browsefor_dd": "Browse",
                                                                  "cgionly_scriptsubmit": "true"})
    assert status == 200 and not title(body).startswith("Browsing for"), (status, title(body))

    # A mode nobody offers is the requester's mistake, said as such.
    status, _, body = admin.request("?rfcf+sample+cm+nosuchmode")
    assert status == 400 and "Unknown configuration mode: nosuchmode" in body, (status, title(body))


def check_remember_me(install):
    status, headers, _ = Administrator(install).post(
        "?mainmenu", {"cgionly_savepasswordcookie": "false"})
    assert status == 200
    assert not headers.get_all("Set-Cookie"), headers.get_all("Set-Cookie")


def main(binary, _shots):
    with BrindleInstall(binary) as install:
        set_admin_password(install, PASSWORD)
        install.set_preference("server_hostname", "127.0.0.1")
        add_profile(install, "sample")
        install.start()
        admin = Administrator(install)
        check_dispatch(admin)
        check_remember_me(install)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
