"""Cross-checks the date and address routines against Python's email.utils
on generated, well-formed header values."""
import datetime
import email.utils
import random
import subprocess
import sys

probe = sys.argv[1]
rng = random.Random(20261217)
failures = []


def run(mode, lines):
    out = subprocess.run([probe, mode], input="\n".join(lines) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


# --- dates ------------------------------------------------------------------
ZONES = ["GMT", "UT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"]
dates = []
for _ in range(2000):
    naive = datetime.datetime(1970, 1, 1) + datetime.timedelta(
        seconds=rng.randrange(0, 68 * 365 * 86400))
    minutes = rng.choice([0, 60, -300, -480, 330, 545, -210, 600])
    tz = datetime.timezone(datetime.timedelta(minutes=minutes))
    text = email.utils.format_datetime(naive.replace(tzinfo=tz))
    form = rng.randrange(5)
    if form == 1:
        text = text.split(", ", 1)[1]                # no weekday
    elif form == 2:
        text += " (" + rng.choice(ZONES) + ")"       # zone comment
    elif form == 3:
        parts = text.split(" ")
        parts[1] = str(int(parts[1]))                # one-digit day
        parts[2] = parts[2].upper() if rng.random() < 0.5 else parts[2].lower()
        text = " ".join(parts)
    elif form == 4:
        text = text.rsplit(" ", 1)[0] + " " + rng.choice(ZONES)  # zone name
    dates.append(text)

for text, got in zip(dates, run("date", dates)):
    parsed = email.utils.parsedate(text)
    y, mo, d, hh, mi, ss = parsed[:6]
    want = (datetime.date(y, mo, d) - datetime.date(1899, 12, 30)).days + \
        (hh * 3600 + mi * 60 + ss) / 86400.0
    serial, rest = got.split("\t", 1)
    # The rest is the zone as written after the time.
    want_rest = text.split(":", 2)[2].split(" ", 1)[1] if text.count(":") == 2 else ""
    if abs(float(serial) - want) > 1e-6 or rest.upper() != want_rest.upper():
        failures.append(f"date {text!r}: got {got!r}, want {want:.9f} {want_rest!r}")

# --- address lists ------------------------------------------------------------
WORDS = ["Ann", "Bob", "Doe", "Smith", "Jr.", "O'Neil", "van", "Lee", "Q.", "Ltd"]


def address():
    user = "".join(rng.choice("abcdefghij.-_+") for _ in range(rng.randint(1, 8)))
    user = user.strip(".") or "x"
    while ".." in user:
        user = user.replace("..", ".")
    host = rng.choice(["example.com", "mail.example.org", "x.test"])
    return user + "@" + host


lists = []
expected = []
for _ in range(1000):
    entries = []
    texts = []
    for _ in range(rng.randint(1, 5)):
        addr = address()
        kind = rng.randrange(4)
        if kind == 0:
            name = ""
            texts.append(addr)
        else:
            words = [rng.choice(WORDS) for _ in range(rng.randint(1, 3))]
            if rng.random() < 0.3 and len(words) > 1:
                words[0] += ","
            name = " ".join(words)
            if kind == 3 and "," not in name and "." not in name:
                texts.append(f"{addr} ({name})")
            else:
                texts.append(email.utils.formataddr((name, addr)))
        entries.append((name, addr))
    value = ", ".join(texts)
    lists.append(value)
    expected.append(email.utils.getaddresses([value]))

out = run("addr", lists)
groups, current = [], []
for line in out:
    if line == "--":
        groups.append(current)
        current = []
    else:
        current.append(tuple(line.split("\t", 1)))
for value, want, got in zip(lists, expected, groups):
    if [tuple(w) for w in want] != got:
        failures.append(f"addresses {value!r}: got {got}, want {want}")

if len(groups) != len(lists):
    failures.append(f"probe answered {len(groups)} of {len(lists)} address lists")

for f in failures[:20]:
    print(f)
print(f"{len(dates)} dates, {len(lists)} address lists, {len(failures)} differences")
sys.exit(1 if failures else 0)
