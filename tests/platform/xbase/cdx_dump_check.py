"""Independent check of the compound index files: index_dump (Debian's
libdbd-xbase-perl) lists every tag of the sample tables written by
cdx_sample, and each list must equal the engine's own, entry by entry."""
import os
import subprocess
import sys


def check(folder):
    cdx = os.path.join(folder, next(f for f in os.listdir(folder) if f.endswith(".cdx")))
    names = subprocess.run(["index_dump", "--type", "char", cdx], check=True, capture_output=True).stdout.decode("latin-1").split()
    failures = 0
    keyfiles = sorted(f[:-5] for f in os.listdir(folder) if f.endswith(".keys"))
    if sorted(names) != keyfiles:
        print(f"{folder}: tags {names} differ from {keyfiles}")
        return 1
    for tag in names:
        with open(os.path.join(folder, tag + ".keys"), encoding="latin-1") as f:
            lines = f.read().split("\n")
        kind, want = lines[0], [line for line in lines[1:] if line]
        out = subprocess.run(["index_dump", "--type", kind, cdx, tag], check=True, capture_output=True)
        got = [line for line in out.stdout.decode("latin-1").split("\n") if line]
        if kind == "num":
            want = [(float(w.rsplit(" ", 1)[0]), w.rsplit(" ", 1)[1]) for w in want]
            got = [(float(g.rsplit(" ", 1)[0]), g.rsplit(" ", 1)[1]) for g in got]
        if got != want:
            failures += 1
            print(f"{folder} {tag}: {len(got)} entries from index_dump, {len(want)} expected")
            for i, (g, w) in enumerate(zip(got, want)):
                if g != w:
                    print(f"  first difference at {i}: {g!r} != {w!r}")
                    break
        else:
            print(f"{folder} {tag}: {len(got)} entries agree")
    return failures


def main():
    sample, work = sys.argv[1], sys.argv[2]
    subprocess.run([sample, work], check=True)
    failures = sum(check(os.path.join(work, d)) for d in ("live", "packed", "wide"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
