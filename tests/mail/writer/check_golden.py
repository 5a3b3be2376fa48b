#!/usr/bin/python3
"""Independent check of the writer's golden files with Python's email package.

Every golden message, with the SMTP dot-stuffing removed, must parse into the
structure, file names and decoded bytes that the case expects (as printed by
the writer tool from the message it was built from), with the header
addresses, subject, date and message id intact and no parser defects.

usage: check_golden.py WRITER_TOOL GOLDEN_DIR
"""
import binascii
import email
import email.header
import email.policy
import email.utils
import json
import os
import subprocess
import sys

failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")


def unhex(s):
    return bytes.fromhex(s)


def text(s):
    return unhex(s).decode("latin-1")


def unstuff(data):
    lines = data.split(b"\r\n")
    return b"\r\n".join(l[1:] if l.startswith(b".") else l for l in lines)


def check_lines(case, data):
    if data and not data.endswith(b"\r\n"):
        fail(case, "text does not end with CR LF")
    for i, line in enumerate(data.split(b"\r\n")[:-1]):
        if b"\r" in line or b"\n" in line:
            fail(case, f"bare CR or LF in line {i + 1}")
        if line == b".":
            fail(case, f"line {i + 1} is a lone dot")
        if len(line) > 998:
            fail(case, f"line {i + 1} longer than 998 characters")


def check_node(case, path, part, node):
    want_type = text(node["type"])
    if part.get_content_type() != want_type:
        fail(case, f"{path}: type {part.get_content_type()!r}, want {want_type!r}")
    for d in part.defects:
        fail(case, f"{path}: defect {d!r}")
    if node["multipart"]:
        if not part.is_multipart():
            fail(case, f"{path}: not multipart")
            return
        subs = part.get_payload()
        if len(subs) != len(node["parts"]):
            fail(case, f"{path}: {len(subs)} parts, want {len(node['parts'])}")
            return
        for i, (p, n) in enumerate(zip(subs, node["parts"])):
            check_node(case, f"{path}/{i}", p, n)
        return
    want_name = text(node["fileName"]) or None
    if part.get_filename() != want_name:
        fail(case, f"{path}: file name {part.get_filename()!r}, want {want_name!r}")
    if want_type == "message/rfc822":
        inner = part.get_payload(0)
        if inner["Subject"] != text(node["innerSubject"]):
            fail(case, f"{path}: enclosed subject {inner['Subject']!r}")
        return
    got = part.get_payload(decode=True)
    want = unhex(node["bytes"])
    # Text is labelled with the charset its bytes are in, when that is
    # certain: ASCII, or UTF-8 outside ASCII.
    if want_type.startswith("text/"):
        if not any(b > 127 for b in want):
            want_charset = "us-ascii"
        else:
            try:
                want.decode("utf-8")
                want_charset = "utf-8"
            except UnicodeDecodeError:
                want_charset = None
        got_charset = part.get_content_charset()
        if want_charset and got_charset != want_charset:
            fail(case, f"{path}: charset {got_charset!r}, want {want_charset!r}")
    if got != want:
        fail(case, f"{path}: decoded bytes differ:\n  got  {got[:120]!r}\n  want {want[:120]!r}")


def decode_uu(case, body):
    """The body text before the first begin line and the uuencoded files."""
    lines = body.split(b"\r\n")
    text_lines, files, i = [], [], 0
    while i < len(lines) and not lines[i].startswith(b"begin "):
        text_lines.append(lines[i])
        i += 1
    while i < len(lines):
        if not lines[i].startswith(b"begin "):
            i += 1
            continue
        mode, name = lines[i][6:].split(b" ", 1)
        if mode != b"600":
            fail(case, f"file mode {mode!r}")
        data = b""
        i += 1
        while i < len(lines) and lines[i] not in (b"`", b"end"):
            data += binascii.a2b_uu(lines[i])
            i += 1
        if lines[i] != b"`" or lines[i + 1] != b"end":
            fail(case, "uuencoded block not closed by the grave accent and end")
        files.append((name.decode("latin-1"), data))
        i += 2
    return b"\r\n".join(text_lines), files


def check_case(golden_dir, case):
    name = case["name"]
    path = os.path.join(golden_dir, name + ".eml")
    with open(path, "rb") as f:
        raw = f.read()
    check_lines(name, raw)
    data = unstuff(raw)
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for d in msg.defects:
        fail(name, f"defect {d!r}")

    def addr(a):
        return (text(a["name"]), text(a["address"]))

    got_from = email.utils.getaddresses(msg.get_all("From", []))
    if got_from != [addr(case["from"])]:
        fail(name, f"From {got_from!r}")
    for field in ("to", "cc"):
        want = [addr(a) for a in case[field]]
        got = email.utils.getaddresses(msg.get_all(field, []))
        if got != want:
            fail(name, f"{field} {got!r}, want {want!r}")
    if msg.get_all("Bcc"):
        fail(name, "a Bcc field was written")
    subject = text(case["subject"])
    got_subject = str(email.header.make_header(email.header.decode_header(msg["Subject"] or "")))
    if got_subject.encode("utf-8").decode("latin-1") != subject:
        fail(name, f"Subject {msg['Subject']!r}, want {subject!r}")
    for field in ("Date", "Message-ID", "From", "To", "Subject"):
        if len(msg.get_all(field, [])) > 1:
            fail(name, f"more than one {field} field")
    if email.utils.parsedate_tz(msg["Date"] or "") is None:
        fail(name, f"Date {msg['Date']!r} does not parse")
    mid = msg["Message-ID"] or ""
    if not (mid.startswith("<") and mid.endswith(">") and "@" in mid):
        fail(name, f"Message-ID {mid!r}")

    if case["uu"]:
        # Plain text without MIME while it is all ASCII; text outside ASCII
        # goes as one text/plain part in UTF-8, in a transfer encoding that
        # needs no 8-bit path.
        labelled = any(b > 127 for b in unhex(case["root"]["bytes"])) or any(
            b > 127 for f in case["uuFiles"] for b in unhex(f["name"]))
        if not labelled and msg["Mime-Version"] is not None:
            fail(name, "Mime-Version in uuencode mode")
        if labelled:
            if msg["Mime-Version"] != "1.0":
                fail(name, "text outside ASCII without Mime-Version 1.0")
            if msg.get_content_type() != "text/plain" or msg.get_content_charset() != "utf-8":
                fail(name, f"text outside ASCII as {msg['Content-Type']!r}")
            cte = (msg["Content-Transfer-Encoding"] or "").lower()
            if cte not in ("quoted-printable", "base64"):
                fail(name, f"text outside ASCII in transfer encoding {cte!r}")
            if any(b > 127 for b in data):
                fail(name, "a byte above 127 in the text")
        body = msg.get_payload(decode=True)
        text_part, files = decode_uu(name, body)
        want_text = unhex(case["root"]["bytes"])
        # The text ends where the empty line before the first block begins.
        if text_part.rstrip(b"\r\n") != want_text.rstrip(b"\r\n"):
            fail(name, f"uu body {text_part!r}, want {want_text!r}")
        want_files = [(text(f["name"]), unhex(f["bytes"])) for f in case["uuFiles"]]
        if files != want_files:
            fail(name, f"uu files {[(n, len(b)) for n, b in files]!r}")
        return
    if msg["Mime-Version"] != "1.0":
        fail(name, "no Mime-Version 1.0")
    check_node(name, "root", msg, case["root"])


def main():
    tool, golden_dir = sys.argv[1], sys.argv[2]
    manifest = json.loads(subprocess.run([tool, "manifest"], check=True,
                                         capture_output=True).stdout)
    if not manifest:
        print("no cases")
        return 1
    for case in manifest:
        check_case(golden_dir, case)
    for f in failures:
        print(f)
    print(f"{len(manifest)} golden messages, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
