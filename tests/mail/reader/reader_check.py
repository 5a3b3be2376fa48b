"""Checks the mail text reader against Python's email package.

Usage: reader_check.py READER_DUMP DIR_OR_FILE...

Every .eml / msg_*.txt file found goes through our reader (the dump tool)
and through email.message_from_bytes (compat32). Our reader must file every
message: no crash, no hang, one result per file. Where the message has a
structure our reader takes apart (a single part, or a multipart whose parts
are leaves, the first one possibly a multipart/alternative of leaves, with
clean boundary lines and simple headers), the body text, the attachment
names (by our naming rule, reduced to plain names) and the attachment bytes
must agree with what Python reads. Base64 that Python reads only by
skipping bad characters or dropping a six-bit leftover must end in our
fallback instead. Bytes above 127 (bodies, parameters, names) are compared
as bytes.
"""

import base64
import binascii
import email
import email.header
import email.message
import json
import os
import re
import subprocess
import sys
from email import policy

TOOL = sys.argv[1]
PATHS = sys.argv[2:]
MIN_COMPARED = int(os.environ.get("READER_CHECK_MIN", "10"))

NOTICE = b"The following error has been occured while processing the message:"
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {f"COM{i}" for i in range(1, 10)} | {f"LPT{i}" for i in range(1, 10)}
B64_STRICT = re.compile(rb"^[A-Za-z0-9+/=\s]*$")


class Skip(Exception):
    """The message has a structure outside what the comparison covers."""


def files():
    out = []
    for p in PATHS:
        if os.path.isdir(p):
            for name in sorted(os.listdir(p)):
                if name.endswith(".eml") or (name.startswith("msg_") and name.endswith(".txt")):
                    out.append(os.path.join(p, name))
        else:
            out.append(p)
    return out


def unhex(s):
    return bytes.fromhex(s)


def lines_of(data):
    """Lines split at CR LF, lone CR and lone LF; no phantom last line."""
    parts = re.split(rb"\r\n|\r|\n", data)
    if parts and parts[-1] == b"":
        parts.pop()
    return parts


def crlf(data):
    return re.sub(rb"\r\n|\r|\n", b"\r\n", data)


def text_equal(ours, theirs):
    """Text compared with every line break as CR LF, trailing breaks aside
    (the break before a boundary line belongs to the boundary in Python)."""
    return crlf(ours).rstrip(b"\r\n") == crlf(theirs).rstrip(b"\r\n")


def raw_payload(part):
    """The payload's bytes as they stand in the file. (get_payload() would
    decode 8-bit text by its charset; the parser keeps every byte above 127
    as a surrogate escape, which gives the byte back.)"""
    p = part._payload
    if not isinstance(p, str):
        raise Skip("payload is not text")
    return p.encode("ascii", "surrogateescape")


def strip_comments(value):
    out, depth = [], 0
    for c in value:
        if c == "(":
            depth += 1
        elif c == ")" and depth > 0:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out).strip()


def raw_header(part, name):
    """The first field called name as it stands in the file, one character
    a byte (latin-1), or None. (Message.get would hand 8-bit values back
    with replacement characters.)"""
    for key, value in part._headers:
        if key.lower() == name.lower():
            return value.encode("ascii", "surrogateescape").decode("latin-1")
    return None


def header(part, name):
    """The first field called name, unfolded, one character a byte; Skip
    when our lookup would read it differently (a folded line with a colon,
    more than 255 characters)."""
    raw = raw_header(part, name)
    if raw is None:
        return ""
    lines = re.split(r"\r\n|\r|\n", raw)
    if any(":" in l for l in lines[1:]):
        raise Skip(f"{name} folded over a line with a colon")
    value = " ".join(l.strip() for l in lines).strip()
    if len(value) > 255:
        raise Skip(f"{name} longer than 255 characters")
    return value


def decode_words(text):
    """RFC 2047 words decoded to their bytes (charset not applied); text is
    one character a byte."""
    if "=?" not in text:
        return text.encode("latin-1")
    out = b""
    for chunk, charset in email.header.decode_header(text):
        out += chunk if isinstance(chunk, bytes) else chunk.encode("latin-1")
    return out


def param(part, hdr, name):
    """The parameter as our reader finds it, where Python and our reader
    read it alike: the first place the name occurs in the field value must
    be the parameter itself, its value a quoted string or a plain token."""
    value = header(part, hdr)
    at = value.lower().find(name)
    if at < 0:
        return b""
    if not re.search(r";\s*$", value[:at]) or value[at + len(name):at + len(name) + 1] != "=":
        raise Skip(f"{name} found elsewhere first")
    rest = value[at + len(name) + 1:].lstrip()
    if rest.startswith('"'):
        if "\\" in rest or '"' not in rest[1:]:
            raise Skip("quoted parameter with escapes")
    elif not re.match(r"[^\s;\"]*(;|\s|$)", rest):
        raise Skip("parameter token with quotes")
    # Python's parameter rules on the field's bytes (latin-1 keeps them).
    scratch = email.message.Message()
    scratch[hdr] = raw_header(part, hdr)
    got = scratch.get_param(name, header=hdr)
    if got is None or isinstance(got, tuple):
        raise Skip("parameter Python reads otherwise")
    if got != got.strip():
        raise Skip("parameter with surrounding blanks")
    return decode_words(got)


def python_boundary(part):
    """The boundary as Python reads it, as bytes."""
    scratch = email.message.Message()
    scratch["Content-Type"] = raw_header(part, "Content-Type") or ""
    return (scratch.get_boundary() or "").encode("latin-1")


def plain_name(raw, index):
    """Our rule: the part after the last backslash, slash or colon; unusable
    names (empty, "." and "..", control characters, device names) give
    nothing."""
    name = re.split(rb"[\\/:]", raw)[-1]
    if name in (b"", b".", b".."):
        return b""
    if any(c < 32 for c in name):
        return b""
    base = name.split(b".", 1)[0].rstrip(b" \t")
    if base.upper().decode("latin-1") in DEVICES:
        return b""
    return name


def cte(part):
    return header(part, "Content-Transfer-Encoding").lower()


def check_boundary_lines(raw, boundary):
    """Every line that begins with the separator must be a separator or a
    closing line, either followed by nothing but blanks and tabs (transport
    padding; our reader ends a part at any line that begins with it)."""
    sep = b"--" + boundary
    for line in lines_of(raw):
        if line.startswith(sep) and line.rstrip(b" \t") not in (sep, sep + b"--"):
            raise Skip("separator line with more text")


def b64_whole(data):
    """False when a group of the run ends (at "=" or at the end) after a
    single character: six bits that make no byte, which Python drops."""
    n = 0
    for c in data:
        if c == ord("="):
            if n % 4 == 1:
                return False
            n = 0
        elif not chr(c).isspace():
            n += 1
    return n % 4 != 1


def expected_part_bytes(part):
    enc = cte(part)
    data = raw_payload(part)
    if enc == "base64":
        if not B64_STRICT.match(data) or not b64_whole(data):
            return "fallback"
        try:
            return ("exact", base64.b64decode(re.sub(rb"\s", b"", data) + b"==", validate=False))
        except binascii.Error:
            raise Skip("base64 Python cannot read")
    if enc.startswith("x-uue"):
        raise Skip("uuencoded part")
    if enc == "quoted-printable":
        return ("text", part.get_payload(decode=True))
    return ("text", data)


def base64_text_body(part):
    """Our rule for a Base64 first part: the body when it is plain text (or
    has no type) and carries neither a name nor a file name."""
    media = re.split(r"[ ;]", header(part, "Content-Type"), maxsplit=1)[0].strip().lower()
    if media not in ("", "text/plain"):
        return False
    return not param(part, "Content-Type", "name") and \
        not param(part, "Content-Disposition", "filename")


def expected(msg, raw):
    """(body, [(name or None, kind, bytes)]) or 'fallback'."""
    version = strip_comments(header(msg, "MIME-Version"))
    if version != "1.0":
        if msg.is_multipart():
            raise Skip("non-MIME message that Python takes apart")
        body = raw_payload(msg)
        if any(re.match(rb"(?i)begin\s+\d{3}", l) for l in lines_of(body)):
            raise Skip("uuencoded blocks")
        return body, []
    ctype = header(msg, "Content-Type").lower()
    if "multipart" not in ctype:
        if not ctype or ("text/" in ctype and not param(msg, "Content-Type", "name")):
            enc = cte(msg)
            if enc == "base64":
                data = raw_payload(msg)
                if not B64_STRICT.match(data) or not b64_whole(data):
                    return "fallback"
                body = msg.get_payload(decode=True)
            elif enc == "quoted-printable":
                body = msg.get_payload(decode=True)
            else:
                body = raw_payload(msg)
            # The reader takes uuencoded blocks out of a single text part
            # too, as Python does not.
            if any(re.match(rb"(?i)begin\s+\d{3}", l) for l in lines_of(body)):
                raise Skip("uuencoded blocks")
            return body, []
        if any(l == b"." for l in lines_of(raw_payload(msg))):
            raise Skip("dot line in a single attachment")
        name = plain_name(param(msg, "Content-Type", "name"), 0) or \
            plain_name(param(msg, "Content-Disposition", "filename"), 0) or b"att.0"
        got = expected_part_bytes(msg)
        if got == "fallback":
            return "fallback"
        return None, [(name,) + got]

    if not msg.is_multipart():
        raise Skip("multipart that Python did not take apart")
    boundary = param(msg, "Content-Type", "boundary")
    if not boundary or boundary != python_boundary(msg):
        raise Skip("boundary Python reads otherwise")
    check_boundary_lines(raw, boundary)
    alternative = "multipart/alternative" in ctype
    parts = msg.get_payload()
    if not parts:
        raise Skip("no parts")
    leaves = []  # (part, in an alternative)
    for i, p in enumerate(parts):
        if p.is_multipart():
            pct = header(p, "Content-Type").lower()
            if i != 0 or "multipart/alternative" not in pct:
                raise Skip("multipart in a later part")
            inner = p.get_payload()
            if not inner or any(q.is_multipart() for q in inner):
                raise Skip("deeper nesting")
            b = param(p, "Content-Type", "boundary")
            if not b or b != python_boundary(p):
                raise Skip("boundary Python reads otherwise")
            check_boundary_lines(raw, b)
            leaves += [(q, True) for q in inner]
        else:
            if "multipart" in header(p, "Content-Type").lower():
                raise Skip("multipart part Python did not take apart")
            leaves.append((p, alternative))
    body = b""
    atts = []
    first, _ = leaves[0]
    if cte(first) != "base64":
        enc = cte(first)
        body = first.get_payload(decode=True) if enc == "quoted-printable" else raw_payload(first)
        leaves = leaves[1:]
    elif base64_text_body(first):
        got = expected_part_bytes(first)
        if got == "fallback":
            return "fallback"
        body = got[1]
        leaves = leaves[1:]
    for p, alt in leaves:
        index = len(atts)
        name = plain_name(param(p, "Content-Type", "name"), index) or \
            plain_name(param(p, "Content-Disposition", "filename"), index) or \
            (b"_alt." if alt else b"att.") + str(index).encode()
        got = expected_part_bytes(p)
        if got == "fallback":
            return "fallback"
        atts.append((name,) + got)
    return body, atts


def main():
    names = files()
    if not names:
        print("no input files")
        return 1
    r = subprocess.run([TOOL, "-"], input="\n".join(names).encode(), capture_output=True, timeout=300)
    if r.returncode != 0:
        print(f"reader_dump failed ({r.returncode}): {r.stderr.decode(errors='replace')[-2000:]}")
        return 1
    results = [json.loads(l) for l in r.stdout.decode().splitlines()]
    if len(results) != len(names):
        print(f"{len(results)} results for {len(names)} files")
        return 1

    failures, compared, skipped = [], 0, {}
    for path, res in zip(names, results):
        raw = open(path, "rb").read()
        body = [unhex(l) for l in res["body"]]
        atts = [{k: (unhex(v) if isinstance(v, str) else v) for k, v in a.items()} for a in res["atts"]]
        fell_back = len(body) >= 3 and body[-3] == NOTICE
        if fell_back:
            if not atts or atts[-1]["name"] != b"original.eml" or atts[-1]["data"] != raw:
                failures.append(f"{path}: fallback without the whole original")
                continue
        msg = email.message_from_bytes(raw, policy=policy.compat32)
        defects = list(msg.defects) + [d for p in msg.walk() for d in p.defects]
        try:
            if defects:
                raise Skip("Python found defects")
            want = expected(msg, raw)
        except Skip as e:
            skipped[str(e)] = skipped.get(str(e), 0) + 1
            continue
        compared += 1
        if want == "fallback":
            if not fell_back:
                failures.append(f"{path}: bad Base64 read without the fallback")
            continue
        if fell_back:
            failures.append(f"{path}: fallback ({body[-2]!r}) where Python reads the message")
            continue
        want_body, want_atts = want
        if want_body is not None and not text_equal(b"\r\n".join(body), want_body):
            failures.append(f"{path}: body differs: ours {b'|'.join(body)[:200]!r} "
                            f"python {want_body[:200]!r}")
        if len(atts) != len(want_atts):
            failures.append(f"{path}: {len(atts)} attachments, python {len(want_atts)}")
            continue
        for i, (a, (name, kind, data)) in enumerate(zip(atts, want_atts)):
            if a["name"] != name:
                failures.append(f"{path}: attachment {i} named {a['name']!r}, python {name!r}")
            same = a["data"] == data if kind == "exact" else text_equal(a["data"], data)
            if not same:
                failures.append(f"{path}: attachment {i} bytes differ: ours {a['data'][:80]!r} "
                                f"python {data[:80]!r}")

    print(f"{len(names)} messages read, {compared} compared with Python, "
          f"{len(names) - compared} outside the compared structures")
    for why, n in sorted(skipped.items()):
        print(f"  not compared: {why}: {n}")
    for f in failures:
        print("FAIL", f)
    if compared < MIN_COMPARED:
        print(f"FAIL only {compared} messages compared (at least {MIN_COMPARED} expected)")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
