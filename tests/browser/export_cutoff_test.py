"""The static export's hits cutoff (page_hits_link_cutoff), read as files: the
crawler's view of the site's folders, exported three clicks deep, links every folder's
own page at the default cutoff; with a cutoff of 120 hits, the folders of
fewer hits (counted from the log) lose their row link and their pie slice,
their pages are not written, and every page left is still reached."""

import collections
import os
import re
import shutil
import subprocess
import sys

from brindle_browser import SOURCE_DIR, BrindleInstall
from crawler_test import CALENDAR_VIEWS, walk_export

CUTOFF = 120


def folder_hits(log):
    """{"/folder/": hits} of the log's requests below a folder."""
    hits = collections.Counter()
    with open(log) as f:
        for line in f:
            match = re.search(r'"[A-Z]+ (/[^/ ?]+/)', line)
            if match:
                hits[match.group(1)] += 1
    return hits


def export(install):
    """The exported folder's pages as {file: text} and the Folders page's
    row links as {label: file}."""
    install.run("-rfcf", "sample", "-cm", "ghf")
    folder = install.info("Offline/sample")
    _, _, faults = walk_export(folder)
    assert not faults, faults[:5]
    pages = {name: open(os.path.join(folder, name), encoding="utf-8").read()
             for name in os.listdir(folder) if name.endswith(".html")}
    # The first page (index.html forwards to it), then its Folders view.
    first = re.search(r'URL=([0-9a-f]{20}\.html)', pages["index.html"]).group(1)
    folders_page = re.search(r'href="([0-9a-f]{20}\.html)">&nbsp;Folders<', pages[first]).group(1)
    rows = dict((label, name) for name, label in
                re.findall(r'<a href="([0-9a-f]{20}\.html)">(/[^<]+/)</a>', pages[folders_page]))
    return pages, folders_page, rows


def main(binary, _shots):
    with BrindleInstall(binary) as install:
        log = install.info("sample.log")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "make_sample_log.py"),
                        "--lines", "3000", "--days", "3", "-o", log], check=True)
        os.makedirs(install.info("Configs"), exist_ok=True)
        shutil.copy(os.path.join(SOURCE_DIR, "examples", "profiles", "combined"), install.info("Configs/sample"))
        with open(install.info("Configs/sample"), "a") as f:
            f.write(CALENDAR_VIEWS)
        install.run("-rfcf", "sample", "-lsu", log, "-cm", "cd")
        hits = folder_hits(log)
        pages, _, rows = export(install)
        # The folders of the table's rows, each linked to a page of its own.
        assert rows and set(rows) <= set(hits), (sorted(rows), sorted(hits))
        assert all(name in pages for name in rows.values())
        few = {folder for folder in rows if hits[folder] < CUTOFF}
        many = set(rows) - few
        assert few and many, {folder: hits[folder] for folder in rows}

        with open(install.info("Configs/sample"), "a") as f:
            f.write('page_hits_link_cutoff "%d"\n' % CUTOFF)
        pages, folders_page, cut_rows = export(install)
        assert set(cut_rows) == many, (sorted(cut_rows), sorted(many))
        for folder in few:
            name = rows[folder]
            assert name not in pages, (folder, hits[folder])
            assert not any(name in text for text in pages.values()), (folder, "still linked")
        for folder in many:
            assert cut_rows[folder] == rows[folder] and rows[folder] in pages, folder
        assert re.search(r'<area[^>]*href="[0-9a-f]{20}\.html"', pages[folders_page]), "no pie slice links"


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
