#!/usr/bin/python3
"""A web server with the awkward answers real servers sometimes give, for the
HTTP log-source tests. Usage: http_edge_server.py PORT BODY_FILE
Only listens on 127.0.0.1; each case is chosen by the request path."""
import socketserver
import sys
import time


def hold_open(handler):
    """Keeps the connection open until the client closes it, or for a minute:
    a client that waits for the server's close instead fails its test."""
    handler.request.settimeout(60)
    try:
        while handler.request.recv(65536):
            pass
    except OSError:
        pass

PORT = int(sys.argv[1])
BODY = open(sys.argv[2], "rb").read()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        host = b""
        while True:
            line = self.rfile.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            if line.lower().startswith(b"host:"):
                host = line[5:].strip()
        path = request[1] if len(request) > 1 else "/"
        w = self.wfile.write
        if path.startswith("/redirect"):
            w(b"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
        elif path.startswith("/host"):
            body = host + b"\n"
            w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        elif path.startswith("/lower"):
            w(b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\n\r\n" % len(BODY) + BODY)
        elif path.startswith("/nolength"):
            w(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
        elif path.startswith("/chunked"):
            w(b"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n")
            step = 7777
            for i in range(0, len(BODY), step):
                piece = BODY[i:i + step]
                w(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.flush()
            w(b"0\r\nX-Trailer: 1\r\n\r\n")
        elif path.startswith("/keepopen"):
            # Body framed by its length, then the connection stays open.
            w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY)
            self.wfile.flush()
            hold_open(self)
        elif path.startswith("/short"):
            w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (len(BODY) + 1000) + BODY)
        elif path.startswith("/trickle"):
            # The body a byte at a time: never silent for long, never done.
            w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY))
            try:
                for i in range(len(BODY)):
                    w(BODY[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
        elif path.startswith("/longhead"):
            # A header line that never ends.
            w(b"HTTP/1.1 200 OK\r\nX-Endless: ")
            try:
                while True:
                    w(b"y" * 65536)
            except OSError:
                pass
        elif path.startswith("/stall"):
            # Half the body, then silence with the connection open.
            w(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY[:len(BODY) // 2])
            self.wfile.flush()
            hold_open(self)
        else:
            w(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
