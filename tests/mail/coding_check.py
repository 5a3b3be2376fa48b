"""Checks the mail library's coders against Python's standard library.

Usage: coding_check.py CODING_TOOL

Generated data goes through our coder (the tool) and through Python's
base64 / binascii / quopri / email.header, both ways where the format allows,
and the bytes must agree.
"""

import base64
import binascii
import email.charset
import email.header
import quopri
import random
import subprocess
import sys

TOOL = sys.argv[1]
failures = []


# One tool process serves every request (a process start per request costs
# more than the coding itself on a busy machine).
_server = None


def run(mode, data):
    global _server
    if _server is None:
        _server = subprocess.Popen([TOOL, "serve"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE)
    _server.stdin.write(f"{mode} {len(data)}\n".encode() + data)
    _server.stdin.flush()
    head = _server.stdout.readline().split()
    if len(head) != 2:
        raise AssertionError(f"{mode}: the coding tool ended without an answer")
    body = _server.stdout.read(int(head[1]))
    if head[0] != b"OK":
        raise AssertionError(f"{mode} failed: {body.decode(errors='replace')}")
    return body


def check(name, got, want):
    if got != want:
        failures.append(name)
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                  min(len(got), len(want)))
        print(f"FAIL {name}: first difference at byte {at}: "
              f"got {got[max(0, at - 20):at + 20]!r} want {want[max(0, at - 20):at + 20]!r}")


def random_bytes(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def mostly_text(rng, n, breaks=(b"\r\n",)):
    """Latin-1 text with long and short lines, blanks and tabs at line ends,
    "=" signs, a few control and high bytes, and the given line breaks."""
    words = [b"the", b"mail", b"caf\xe9", b"na\xefve", b"a=b", b"x", b"tab\t", b"end ",
             b"\x00nul", b"\x7f", b"--", b".", b"=3D", b"\xff\xfe", b"_under_"]
    out = bytearray()
    while len(out) < n:
        line = bytearray()
        for _ in range(rng.choice([0, 1, 3, 10, 25, 60])):
            line += rng.choice(words)
            if rng.random() < 0.8:
                line += b" "
        out += line + rng.choice(breaks)
    return bytes(out)


def normalise_breaks(data):
    """Every CR LF, lone CR and lone LF as CR LF."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")


def check_base64(rng):
    for n in [0, 1, 2, 3, 56, 57, 58, 114, 1000, 100_000] + [rng.randrange(5000) for _ in range(20)]:
        data = random_bytes(rng, n)
        # Encoding: 76-character lines of 57-byte chunks, as Python writes them.
        ours = run("b64enc", data)
        want = base64.encodebytes(data).replace(b"\n", b"\r\n")
        check(f"base64 encode {n}", ours, want)
        # Decoding Python's text, whole and line by line.
        text = base64.encodebytes(data).replace(b"\n", b"\r\n")
        check(f"base64 decode {n}", run("b64dec", text), data)
        check(f"base64 decode lines {n}", run("b64lines", text), data)
        # Unpadded groups decode like Python's padded ones.
        check(f"base64 decode unpadded {n}", run("b64dec", base64.b64encode(data).rstrip(b"=")),
              data)


def check_quoted_printable(rng):
    samples = [b"", b"\r\n", b"a=b\r\n", b"trailing blank \r\n", b"no final break",
               b"x" * 65 + b"\r\n", b"y" * 200 + b" z" * 40 + b"\r\n"]
    samples += [mostly_text(rng, rng.randrange(3000)) for _ in range(30)]
    samples += [mostly_text(rng, 2000, (b"\r\n", b"\n", b"\r")) for _ in range(10)]
    samples += [random_bytes(rng, rng.randrange(2000)) for _ in range(10)]
    for i, data in enumerate(samples):
        # Our encoding, decoded by Python: every byte back, breaks as CR LF.
        encoded = run("qpenc", data)
        want = normalise_breaks(data)
        check(f"qp encode {i} (binascii)", binascii.a2b_qp(encoded), want)
        for line in encoded.split(b"\r\n"):
            if line.endswith((b" ", b"\t")) or any(c < 32 or c > 127 for c in line):
                check(f"qp encode {i} clean lines", line, b"")
        # Python's encoding decoded by us (text that ends with a break).
        text = normalise_breaks(data)
        if text and not text.endswith(b"\r\n"):
            text += b"\r\n"
        for quotetabs in (False, True):
            py = binascii.b2a_qp(text, quotetabs=quotetabs)
            check(f"qp decode {i} quotetabs={quotetabs}", run("qpdec", py), text)
        check(f"qp decode {i} (quopri)", run("qpdec", quopri.encodestring(text)), text)


def cp1252(data):
    """Windows-1252 bytes as text; the five undefined bytes stand for the C1
    controls of the same value."""
    return "".join(chr(c) if c in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([c]).decode("cp1252")
                   for c in data)


def check_header_words(rng):
    b64 = email.charset.Charset("iso-8859-1")
    b64.header_encoding = email.charset.BASE64
    qp = email.charset.Charset("iso-8859-1")
    qp.header_encoding = email.charset.QP
    lines, wants = [], []
    alphabet = [chr(c) for c in range(32, 256) if c != 127]
    for _ in range(300):
        parts = []
        for _ in range(rng.randrange(1, 4)):
            if rng.random() < 0.3:
                word = "plain_" + str(rng.randrange(100))
                parts.append(word)
                continue
            text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 20)))
            cs = rng.choice([b64, qp])
            # Unfolded, as the header reader hands values over.
            encoded = email.header.Header(text, cs, maxlinelen=1000).encode().replace("\n ", " ")
            parts.append(encoded)
        value = " ".join(parts)
        # Python's reading of the same value: encoded words decoded, blanks
        # between adjacent encoded words dropped. The reader gives UTF-8 and
        # reads iso-8859-1 as Windows-1252, as mail programs do.
        chunks = email.header.decode_header(value)
        expected = b"".join(
            (cp1252(b) if cs else (b if isinstance(b, str) else b.decode("ascii"))).encode("utf-8")
            for b, cs in chunks)
        if len(expected) > 255:
            continue
        lines.append(value.encode("ascii"))
        wants.append(expected)
    got = run("hdr", b"\n".join(lines) + b"\n").split(b"\n")[:-1]
    if len(got) != len(wants):
        check("header words count", str(len(got)).encode(), str(len(wants)).encode())
        return
    for i, (g, w) in enumerate(zip(got, wants)):
        check(f"header word {i} {lines[i]!r}", g, w)


def check_uuencode(rng):
    for n in [1, 2, 3, 44, 45, 46, 90, 1000, 10_000] + [rng.randrange(3000) for _ in range(20)]:
        data = random_bytes(rng, n)
        chunks = [data[i:i + 45] for i in range(0, len(data), 45)]
        # Ours decoded by Python.
        ours = run("uuenc", data).split(b"\n")[:-1]
        check(f"uu encode {n} lines", str(len(ours)).encode(), str(len(chunks)).encode())
        check(f"uu encode {n}", b"".join(binascii.a2b_uu(line) for line in ours), data)
        # Python's decoded by us (with and without its backtick padding).
        py = b"".join(binascii.b2a_uu(c) for c in chunks)
        check(f"uu decode {n}", run("uudec", py), data)
        py = b"".join(binascii.b2a_uu(c, backtick=True) for c in chunks)
        check(f"uu decode backtick {n}", run("uudec", py), data)


def main():
    rng = random.Random(20261217)
    check_base64(rng)
    check_quoted_printable(rng)
    check_header_words(rng)
    check_uuencode(rng)
    _server.stdin.close()
    if _server.wait() != 0:
        failures.append("coding tool exit status")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all coding checks agree with Python's standard library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
