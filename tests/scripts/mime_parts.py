#!/usr/bin/python3
"""Reads a mail as a MIME-compliant client would and lists what it finds.

Usage: mime_parts.py MESSAGE OUTFOLDER
Writes OUTFOLDER/summary.txt: the Subject (decoded), From, To and root Content-Type,
then for each leaf part one line "type|Content-Id|Content-Location|defects",
and the decoded content of part N to OUTFOLDER/part-N.
"""
import email
import email.header
import email.policy
import os
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.compat32)
out = sys.argv[2]
subject = message["Subject"]
# Encoded words (RFC 2047) read as the client shows them.
subject = str(email.header.make_header(email.header.decode_header(subject))) if subject else subject
lines = [
    "Subject: " + str(subject),
    "From: " + str(message["From"]),
    "To: " + str(message["To"]),
    "Root: " + message.get_content_type() + " defects=" + str(len(message.defects)),
]
n = 0
for part in message.walk():
    if part.is_multipart():
        continue
    n += 1
    lines.append("|".join([part.get_content_type(), str(part["Content-Id"]),
                           str(part["Content-Location"]), str(len(part.defects))]))
    with open(os.path.join(out, "part-%d" % n), "wb") as f:
        f.write(part.get_payload(decode=True))
with open(os.path.join(out, "summary.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
