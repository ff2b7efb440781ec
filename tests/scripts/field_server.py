#!/usr/bin/env python3
"""A field server for the tests: listens on 127.0.0.1:PORT, appends every byte
a client sends to TRANSCRIPT, and answers each values line after the header
line according to MODE (DELIM is the field delimiter):
  upper   the line upper-cased
  echo    the line as it came
  ahead   the first request gets the answers of two lines at once, the second
          none (the client must keep the rest of the read)
  short   one value only
  silent  no answer
  long    an answer line that never ends
  close   closes the connection after the header
Connections that send nothing (port probes) are ignored."""
import socket
import sys
import threading

port, transcript, mode, delim = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4].encode()
lock = threading.Lock()


def record(data):
    with lock, open(transcript, "ab") as f:
        f.write(data)


def serve(conn):
    buffer = b""
    lines = 0
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            record(data)
            buffer += data
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                lines += 1
                if lines == 1:
                    if mode == "close":
                        return
                    continue
                if line == b"***END***":
                    continue
                if mode == "upper":
                    conn.sendall(line.upper() + b"\n")
                elif mode == "echo":
                    conn.sendall(line + b"\n")
                elif mode == "ahead":
                    if lines == 2:
                        conn.sendall(b"first" + delim + b"1" + delim + b"a\nsecond" + delim + b"2" + delim + b"b\n")
                elif mode == "short":
                    conn.sendall(b"only\n")
                elif mode == "long":
                    try:
                        while True:
                            conn.sendall(b"x" * 65536)
                    except OSError:
                        return


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(8)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
