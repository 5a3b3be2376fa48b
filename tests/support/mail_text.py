#!/usr/bin/python3
"""Reads one mail text with Python's email package (policy default) and
prints what a reader sees, one item a line, each value as the hexadecimal
of its UTF-8 bytes:

  subject HEX
  from NAMEHEX ADDRESSHEX
  to NAMEHEX ADDRESSHEX          (one line per address)
  header NAMEHEX VALUEHEX        (the decoded value of every other field)
  body HEX                       (the text of the first text/plain part)
  charset NAME                   (its declared charset)
  header-bytes ascii|8bit        (whether the header block has a byte > 127)
  header-longest N               (the longest header line, in bytes)
  defect TEXT                    (one line per defect the parser found)
  part TYPE CHARSET NAMEHEX DATAHEX  (every leaf part: its type, declared
                                 charset or "-", file name, decoded bytes)

The text is read as sent after DATA: a line's doubled leading dot is
removed first.

usage: mail_text.py FILE
"""
import email
import email.policy
import sys


def h(text):
    return text.encode("utf-8").hex()


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    raw = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in lines)
    head = raw.split(b"\r\n\r\n", 1)[0]
    print("header-bytes", "8bit" if any(b > 127 for b in head) else "ascii")
    print("header-longest", max(len(l) for l in head.split(b"\r\n")))
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    print("subject", h(str(msg["Subject"] or "")))
    for field in ("From", "To"):
        header = msg[field]
        if header is None:
            continue
        for a in header.addresses:
            print(field.lower(), h(a.display_name), h(a.addr_spec))
    for name, value in msg.items():
        if name.lower() not in ("subject", "from", "to"):
            print("header", h(name), h(str(value)))
    part = msg.get_body(preferencelist=("plain",))
    if part is not None:
        print("body", h(part.get_content()))
        print("charset", part.get_content_charset())
    for p in msg.walk():
        if p.is_multipart():
            continue
        data = p.get_payload(decode=True) or b""
        print("part", p.get_content_type(), p.get_content_charset() or "-",
              h(p.get_filename() or ""), data.hex())
    for d in msg.defects:
        print("defect", repr(d))
    for p in msg.walk():
        for d in p.defects:
            print("defect", repr(d))
    return 0


if __name__ == "__main__":
    sys.exit(main())
