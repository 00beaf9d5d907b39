#!/usr/bin/env python3
"""Differential test of our M engine against GT.M (not run by CI).

Runs a file of M command lines, or random WRITE lines from a small expression generator,
through `kestrumd` and through GT.M (Debian package fis-gtm), and lists the lines whose output
differs. Both sides run the same generated driver routine: each line is XECUTEd in its own
subroutine with the locals killed and a $ETRAP that writes the error's $ECODE and carries on
with the next line (globals are left as the lines leave them). Error codes are compared by their standard M codes ("M6"); an error with
no M code counts as "Z" on both sides (our ",ZSYNTAX," and GT.M's ",Z150372...," alike).
CR LF from our principal device is read as LF.

  bench/m_diff.py [--build DIR] [--random N] [--seed S] [--save FILE] [--quiet] [FILE ...]

FILE holds one command line per line; empty lines and lines starting with '#' are skipped.
Exit status: 0 when every line agrees, 1 when some differ, 2 when a side cannot run.
Needs python3 only; the driver is run by `kestrumd run` in a scratch data directory (one
process for all lines; `kestrumd exec` runs one line per process).
"""

import argparse
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SEPARATOR = "@@@MDIFF@@@"


# {====== Random expressions

NUMBERS = ["0", "1", "2", "3", "7", "10", "12", "100", "255", "1000", "007", "1.5", ".5", ".25",
           "3.14159", "2.5", "0.1", "99.99", "123456789", "123456789012345678", "1E3", "2.5E-2",
           "1E18", "1E-5", "12E2", ".001", "65", "97"]
STRINGS = ['""', '"a"', '"abc"', '"12abc"', '" 3"', '"-4.5e"', '"1E2"', '".5"', '"0012"',
           '"A,B,C"', '"x_y"', '"a""b"', '"--2"', '"+7"', '"1e3"', '"abcabc"', '"3.0"', '"-0"',
           '"1,2,3"', '"Hello World"']
BINARY = ["+", "-", "*", "/", "\\", "#", "**", "_", "=", "<", ">", "]", "]]", "[", "&", "!",
          "'=", "'<", "'>", "'[", "']", "<=", ">="]
PATTERNS = ["?.N", "?1.N", "?.A", "?1A.E", "?3N", "?.E", '?1"a".E', "?.N1\".\".N", "?1U.L"]
FN_CODES = ['""', '","', '"+"', '"-"', '"T"', '"P"', '",T"', '"+,"', '"-T"', '"P,"']


class Generator:
    def __init__(self, rng):
        self.rng = rng

    def number(self):
        return self.rng.choice(NUMBERS)

    def small(self):
        return self.rng.choice(["0", "1", "2", "3", "4", "5", "-1", "10"])

    def digits(self):
        # Fraction digits of $J and $FN: negative counts are reserved by the standard (GT.M
        # refuses them, we take 0), so the generator leaves them out.
        return self.rng.choice(["0", "1", "2", "3", "5"])

    def term(self, depth):
        r = self.rng.random()
        if depth <= 0 or r < 0.30:
            return self.number() if self.rng.random() < 0.6 else self.rng.choice(STRINGS)
        if r < 0.40:
            return "(" + self.expr(depth - 1) + ")"
        if r < 0.50:
            return self.rng.choice(["-", "+", "'"]) + self.term(depth - 1)
        return self.function(depth - 1)

    def function(self, depth):
        e = lambda: self.expr(depth)
        n = self.small
        forms = [
            lambda: f"$L({e()})",
            lambda: f"$L({e()},{self.rng.choice(STRINGS)})",
            lambda: f"$E({e()},{n()})",
            lambda: f"$E({e()},{n()},{n()})",
            lambda: f'$P({e()},",",{n()})',
            lambda: f'$P({e()},",",{n()},{n()})',
            lambda: f"$F({e()},{e()})",
            lambda: f"$F({e()},{e()},{n()})",
            lambda: f"$A({e()})",
            lambda: f"$A({e()},{n()})",
            lambda: f"$C({self.rng.choice(['65', '66', '97', '48', '32'])},{n()})",
            lambda: f"$J({e()},{n()})",
            lambda: f"$J({e()},{n()},{self.digits()})",
            lambda: f"$FN({e()},{self.rng.choice(FN_CODES)})",
            lambda: f"$FN({e()},{self.rng.choice(FN_CODES)},{self.digits()})",
            lambda: f"$TR({e()},{self.rng.choice(STRINGS)},{self.rng.choice(STRINGS)})",
            lambda: f"$RE({e()})",
            lambda: f"$S({e()}:{e()},1:{e()})",
            lambda: f"$S({e()}:{e()})",
            lambda: f"{e()}{self.rng.choice(PATTERNS)}",
        ]
        return self.rng.choice(forms)()

    def expr(self, depth=3):
        out = self.term(depth)
        for _ in range(self.rng.choice([0, 1, 1, 2, 2, 3])):
            out += self.rng.choice(BINARY) + self.term(depth - 1)
        return out

    def line(self):
        return "w " + self.expr()


# }======

# {====== Running both sides

def driver(lines):
    """The routine MDIFF: one subroutine per line, called in order, a separator after each."""
    out = ["MDIFF ; differential driver, generated"]
    for i in range(len(lines)):
        out.append(f' d c{i + 1} w !,"{SEPARATOR}",!')
    out.append(" q")
    out.append('trap w "<ERR",$ec,">" s $ec="" q')
    for i, line in enumerate(lines):
        # The line is read back from its own comment: a string literal in the XECUTE would be
        # compiled with the routine by GT.M, and one bad literal would stop every line.
        start = 0
        while True:  # the column where the comment's text starts, written into the code
            head = f'c{i + 1} k  n $et s $et="d trap^MDIFF" x $e($t(c{i + 1}),{start},99999) q  ;'
            if start == len(head) + 1:
                break
            start = len(head) + 1
        out.append(head + line)
    return "\n".join(out) + "\n"


def run(cmd, env=None, cwd=None):
    p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, timeout=1800)
    return p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), p.returncode


def run_ours(build, source, work):
    kestrumd = os.path.join(build, "bin", "kestrumd")
    if not os.access(kestrumd, os.X_OK):
        sys.exit(f"m_diff: {kestrumd} not built")
    data = os.path.join(work, "ours")
    out, err, rc = run([kestrumd, "init", data])
    if rc:
        sys.exit("m_diff: kestrumd init failed: " + err)
    path = os.path.join(work, "MDIFF.m")
    with open(path, "w", encoding="latin-1") as f:
        f.write(source)
    out, err, rc = run([kestrumd, "run", data, "-n", "USER", path])
    if rc and SEPARATOR not in out:
        sys.exit("m_diff: kestrumd run failed: " + err)
    return out.replace("\r\n", "\n")


def run_gtm(source, work):
    found = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/fis-gtm/*/mumps"))
    if not found:
        sys.exit("m_diff: GT.M not installed (Debian package fis-gtm)")
    dist = os.path.dirname(found[-1])
    gdir = os.path.join(work, "gtm")
    os.makedirs(gdir)
    env = dict(os.environ, gtm_dist=dist, gtmgbldir=os.path.join(gdir, "g.gld"),
               gtmroutines=f"{gdir} {dist}/libgtmutil.so {dist}")
    gde = subprocess.run([os.path.join(dist, "mumps"), "-run", "GDE"], env=env, cwd=gdir,
                         input=f"change -segment DEFAULT -file_name={gdir}/g.dat\nexit\n".encode(),
                         capture_output=True)
    if gde.returncode:
        sys.exit("m_diff: GDE failed: " + gde.stderr.decode("latin-1"))
    run([os.path.join(dist, "mupip"), "create"], env=env, cwd=gdir)
    with open(os.path.join(gdir, "MDIFF.m"), "w", encoding="latin-1") as f:
        f.write(source)
    out, err, rc = run([os.path.join(dist, "mumps"), "-run", "MDIFF"], env=env, cwd=gdir)
    if SEPARATOR not in out and source.count("\n") > 4:
        sys.exit("m_diff: GT.M run failed: " + err)
    return out


def normalize(text):
    """Error markers compared by their standard codes: <ERR,M6,Z150373850,> is <ERR M6>."""
    def codes(m):
        parts = [c for c in m.group(1).split(",") if c]
        std = sorted({c for c in parts if re.fullmatch(r"M\d+", c)})
        return "<ERR " + (",".join(std) if std else "Z") + ">"
    return re.sub(r"<ERR([^>]*)>", codes, text)


def split(output, count):
    cases = output.split("\n" + SEPARATOR + "\n")
    cases = cases[:count] + [""] * (count - len(cases))
    return cases


# }======

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--random", type=int, default=0, help="add N random WRITE lines")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--save", help="write the lines run to this file")
    ap.add_argument("--quiet", action="store_true", help="print the summary only")
    args = ap.parse_args()

    lines = []
    for name in args.files:
        with open(name, encoding="latin-1") as f:
            for raw in f:
                raw = raw.rstrip("\n").rstrip("\r")
                if raw.strip() and not raw.startswith("#"):
                    lines.append(raw)
    gen = Generator(random.Random(args.seed))
    lines += [gen.line() for _ in range(args.random)]
    if not lines:
        ap.error("no lines: give a FILE or --random N")
    if args.save:
        with open(args.save, "w", encoding="latin-1") as f:
            f.write("\n".join(lines) + "\n")

    source = driver(lines)
    work = tempfile.mkdtemp(prefix="m-diff-")
    try:
        ours = split(run_ours(os.path.abspath(args.build), source, work), len(lines))
        theirs = split(run_gtm(source, work), len(lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    differ = 0
    for i, line in enumerate(lines):
        a, b = normalize(ours[i]), normalize(theirs[i])
        if a != b:
            differ += 1
            if not args.quiet:
                print(f"--- {i + 1}: {line}\nours: {ours[i]!r}\ngtm:  {theirs[i]!r}")
    print(f"{len(lines)} lines, {differ} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
