#!/usr/bin/env python3
"""A stand-in for the engine as the desktop launcher runs it:
`brindle subordinate -ws t -mpi <watcher pid>`. It serves HTTP on a free
loopback port, writes IPC/Version and IPC/URL (through temporary names, as the
engine does), and stops like the engine: on IPC/Terminate it deletes the file,
writes IPC/Killed and exits 0; it also exits when the watcher is gone. Its
arguments and pid go to engine-args and engine-pid beside it."""
import http.server
import os
import sys
import threading
import time

folder = os.path.dirname(os.path.abspath(sys.argv[0]))
ipc = os.path.join(folder, "LogAnalysisInfo", "IPC")


def write_beside(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"fake engine\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


write_beside(os.path.join(folder, "engine-args"), " ".join(sys.argv[1:]) + "\n")
write_beside(os.path.join(folder, "engine-pid"), "%d\n" % os.getpid())
master = int(sys.argv[sys.argv.index("-mpi") + 1])
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
write_beside(os.path.join(ipc, "Version"), "Fake Engine 1.2.3\n\n")
write_beside(os.path.join(ipc, "URL"), "http://127.0.0.1:%d/\n" % server.server_address[1])
while True:
    terminate = os.path.join(ipc, "Terminate")
    if os.path.exists(terminate):
        os.remove(terminate)
        write_beside(os.path.join(ipc, "Killed"), "Killed\n")
        with open(os.path.join(folder, "engine-log"), "a") as f:
            f.write("terminated on Terminate\n")
        sys.exit(0)
    try:
        os.kill(master, 0)
    except ProcessLookupError:
        sys.exit(0)
    time.sleep(0.1)
