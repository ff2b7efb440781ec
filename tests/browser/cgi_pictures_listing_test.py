"""The folder of the report pages' pictures under CGI, installed with the
README's commands behind Debian's apache2 (examples/cgi/apache2.conf, on
Debian's /var/www/ with Options Indexes) and lighttpd
(tests/browser/cgi_install.py): after a reader's report page drew its
pictures there, the web server lists none of its folders, no record of who
may see a page's pictures lies in the served tree, and the page's pictures
themselves are still served."""

import os
import re
import sys

from cgi_install import check_under_each_server
from cgi_requests_test import Client, prepared



def check_server(server, binary):
    with server(binary) as install:
        prepared(install)
        install.run("-rfcf", "combined", "-cm", "cd")
        # The first view of the profile after the overview: a date graph.
        status, _, page = Client(install).send("?rfcf+combined+cm+vs+asv+1")
        assert status == 200, (status, page[:2000])
        pictures = os.path.join(install.document_root, "brindle")
        drawn = []
        for folder, _, files in os.walk(pictures):
            for name in files:
                path = os.path.relpath(os.path.join(folder, name), install.document_root)
                assert name != "owner", path
                drawn.append("/" + path)
        # TempImages/<clock>/<reader's digest>/<page id>/, and the index of
        # each reader's pages, TempImages/.pages/<reader's digest>/.
        page_pictures = [p for p in drawn
                         if re.match(r"/brindle/TempImages/\d+/[0-9a-f]{16}/[0-9a-f]{16}/", p)]
        assert page_pictures, drawn
        clock, reader, page_id = page_pictures[0].split("/")[3:6]
        images = "/brindle/TempImages/"
        for folder in ("/brindle/", images, images + clock + "/", images + clock + "/" + reader + "/",
                       images + clock + "/" + reader + "/" + page_id + "/", images + ".pages/",
                       images + ".pages/" + reader + "/"):
            status, body = install.get(path=folder)
            assert status in (403, 404) and page_id not in body, (server.SERVER, folder, status, body[:1000])
        status, _ = install.get(path=page_pictures[0])
        assert status == 200, (page_pictures[0], status)
    print("%s: the pictures folder lists nothing and holds no owner record" % server.SERVER)


def main(binary, shots):
    check_under_each_server(check_server, binary, shots)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
