#!/usr/bin/python3
"""A real SMTP server for the tests (aiosmtpd) on 127.0.0.1.

Usage: smtp_server.py FOLDER [--refuse ADDRESS] [--drop-at-data]
Listens on a free port and writes it to FOLDER/port once it accepts
connections. Every message accepted is saved as FOLDER/message-N.eml (the
DATA text as received, after the transparency dots are removed) with its
envelope in FOLDER/envelope-N.txt. Every command received is appended to
FOLDER/dialogue.txt. RCPT TO for ADDRESS is answered with 550; with
--drop-at-data the connection is cut when the message text has arrived.
Runs until it is sent SIGTERM.
"""
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, folder, refuse, drop):
        self.folder = folder
        self.refuse = refuse
        self.drop = drop
        self.count = 0

    def log(self, line):
        with open(os.path.join(self.folder, "dialogue.txt"), "a") as f:
            f.write(line + "\n")

    async def handle_HELO(self, server, session, envelope, hostname):
        self.log("HELO " + hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.log("MAIL FROM:<" + address + ">")
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.log("RCPT TO:<" + address + ">")
        if self.refuse and address == self.refuse:
            return "550 5.1.1 <{}>: Recipient address rejected".format(address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.log("DATA")
        if self.drop:
            server.transport.abort()
            return "250 never seen"
        self.count += 1
        base = os.path.join(self.folder, "{}-{}")
        with open(base.format("message", self.count) + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base.format("envelope", self.count) + ".txt", "w") as f:
            f.write("from " + envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write("to " + rcpt + "\n")
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        self.log("QUIT")
        return "221 Bye"


async def main():
    folder = sys.argv[1]
    refuse = None
    if "--refuse" in sys.argv:
        refuse = sys.argv[sys.argv.index("--refuse") + 1]
    handler = Handler(folder, refuse, "--drop-at-data" in sys.argv)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="mail.example.test"), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()


asyncio.run(main())
