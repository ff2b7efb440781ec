#!/usr/bin/python3
"""An FTP server with the awkward behaviour real servers sometimes show, for
the FTP log-source tests. Usage: ftp_edge_server.py PORT DIR MODE
Listens on 127.0.0.1 only; one client at a time. Modes:
  split   replies written a few bytes at a time, a multiline greeting, and a
          PASV reply naming another loopback address (127.0.0.2)
  drop    RETR sends half the file, drops the data connection, answers 426
  stall   RETR sends half the file, then neither data nor reply comes
  busy    the greeting is a refusal (421)
  endless the greeting is a multiline reply that never ends
  longline the greeting is one line that never ends
  slowreply the greeting comes a byte at a time, never silent for long
  trickle RETR sends the file a byte at a time, never silent for long
"""
import os
import socket
import sys
import threading
import time

PORT, DIR, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def send(conn, text):
    data = text.encode()
    if MODE == "split":
        for i in range(0, len(data), 3):
            conn.sendall(data[i:i + 3])
            time.sleep(0.002)
    else:
        conn.sendall(data)


def session(conn):
    f = conn.makefile("rb")
    if MODE == "busy":
        send(conn, "421 Too many users, try later\r\n")
        conn.close()
        return
    if MODE in ("endless", "longline", "slowreply"):
        piece = {"endless": b"220-more of the greeting\r\n" * 400,
                 "longline": b"220 " + b"x" * 10000,
                 "slowreply": b"2"}[MODE]
        try:
            conn.sendall(piece[:4] if MODE == "longline" else b"")
            while True:
                conn.sendall(piece[4:] if MODE == "longline" else piece)
                if MODE == "slowreply":
                    time.sleep(0.1)
        except OSError:
            return
    send(conn, "220-Welcome\r\n220-second line\r\n 220 not the end\r\n220 ready\r\n")
    listener = None
    cwd = DIR
    while True:
        line = f.readline()
        if not line:
            return
        words = line.decode().strip().split(" ", 1)
        cmd, arg = words[0].upper(), (words[1] if len(words) > 1 else "")
        if cmd == "USER":
            send(conn, "331 password please\r\n")
        elif cmd == "PASS":
            send(conn, "230 in\r\n")
        elif cmd in ("TYPE", "NOOP"):
            send(conn, "200 ok\r\n")
        elif cmd == "CWD":
            target = os.path.join(DIR if arg.startswith("/") else cwd, arg.lstrip("/"))
            if os.path.isdir(target):
                cwd = target
                send(conn, "250 ok\r\n")
            else:
                send(conn, "550 no such folder\r\n")
        elif cmd == "PASV":
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            p = listener.getsockname()[1]
            host = "127,0,0,2" if MODE == "split" else "127,0,0,1"
            send(conn, "227 Entering Passive Mode (%s,%d,%d).\r\n" % (host, p // 256, p % 256))
        elif cmd == "NLST":
            data, _ = listener.accept()
            send(conn, "150 listing\r\n")
            data.sendall("".join(n + "\r\n" for n in sorted(os.listdir(cwd))).encode())
            data.close()
            send(conn, "226 done\r\n")
        elif cmd == "RETR":
            path = os.path.join(cwd, arg)
            if not os.path.isfile(path):
                send(conn, "550 no such file\r\n")
                continue
            body = open(path, "rb").read()
            data, _ = listener.accept()
            send(conn, "150 sending\r\n")
            if MODE == "drop":
                data.sendall(body[:len(body) // 2])
                data.close()
                send(conn, "426 Connection closed; transfer aborted.\r\n")
            elif MODE == "trickle":
                try:
                    for i in range(len(body)):
                        data.sendall(body[i:i + 1])
                        time.sleep(0.1)
                except OSError:
                    pass
                data.close()
            elif MODE == "stall":
                # Half the file, then silence until the client gives up (or a
                # minute: a client that waits for the close fails its test).
                data.sendall(body[:len(body) // 2])
                data.settimeout(60)
                try:
                    while data.recv(65536):
                        pass
                except OSError:
                    pass
                data.close()
            else:
                data.sendall(body)
                data.close()
                send(conn, "226 done\r\n")
        elif cmd == "QUIT":
            send(conn, "221 bye\r\n")
            conn.close()
            return
        else:
            send(conn, "502 not here\r\n")


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", PORT))
server.listen(5)
while True:
    c, _ = server.accept()
    threading.Thread(target=session, args=(c,), daemon=True).start()
