#!/usr/bin/env python3
"""Seeded mutation test of the tool chain.

Damages sources (.trk), ucode files (.u) and images (.q) and runs each mutant
through the real programs: tarkt translates and links, velmarkx runs.  Any
status is fine as long as the program ends by itself with its own message;
a mutant fails the test when a program

  - ends by a signal (SIGSEGV, SIGABRT, ...) or an uncaught C++ exception,
  - writes a sanitizer report (AddressSanitizer, UndefinedBehaviorSanitizer),
  - outgrows the memory limit (it should have said "out of memory"), or
  - is tarkt and does not end within the time limit (a runaway).

A mutated program may loop by design, so a run of velmarkx that reaches the
time limit is counted but is no failure.  An internal error that the system
reports in its own form ("System error") is no failure either, but in the
source stage, where velmarkx only runs code the translator made, the run
lists each one at its end.

The corpus follows the code: the end-to-end cases under the corpus folder
(tests/e2e), translated to ucode and linked to images with the built tarkt
at the start of each run; the .u files of the corpus join the ucode.  A case
with the line "# mutate: skip" stays out (one that sends signals to the
running program on purpose: its mutants end by those signals rightly).

Stages (--stages, comma-separated):
  src   mutated sources:  tarkt -s [-u] [-f s] -o x.q m.trk, then velmarkx x.q
  u     mutated ucode:    tarkt -s -o x.q m.u, then velmarkx x.q
  q     mutated images:   velmarkx m.q

Sources get byte edits (flips, inserts, deletes, splices from other cases)
and token edits (numbers replaced by extremes, tokens replaced, dropped,
doubled, swapped, repeated thousands of times, lines moved); ucode gets edits
of its records (numbers and label numbers to extremes, operation names,
lines dropped, doubled, moved or taken from other files, fields dropped);
images get their header fields, opcodes, operand words, procedure blocks,
globals and tables set to extremes or near values, and bytes flipped.

Mutant N of a stage is made from seed (--seed + N) alone, so a run is the
same every time on the same tree.  A failing mutant stays in the scratch
folder, WORK/run/STAGE-SEED/ (m.trk, m.u or m.q, with report.txt), and its
bytes and report are copied to FINDINGS/STAGE-SEED.EXT and .txt; the run
prints the seed and the command that replays it:

  mutate.py --bin BIN ... --replay src:1234    builds and runs that mutant
                                               again, keeping its folder
  mutate.py --bin BIN ... --replay-file F.q    runs a kept mutant's bytes

Faults that are known and wait for their mending elsewhere are listed in
known-faults.txt beside this script (--known): their mutants are kept and
listed, but do not fail the run.

Limits per program: --time-limit seconds (wall clock and CPU), a memory
limit (RLIMIT_AS, or with --sanitized the sanitizer's own soft RSS limit and
largest allocation, since AddressSanitizer cannot run under RLIMIT_AS), and
a watchdog on the resident size.  Exit status: 0 when no mutant failed.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

MEM_LIMIT_MB = 3000          # address space (plain) or the sanitizer's soft RSS limit
RSS_KILL_MB = 3500           # the watchdog's limit on the resident size
FILE_LIMIT = 64 << 20        # largest file a program may write

# ---------------------------------------------------------------------------
# Values that break assumptions.

EXTREME_NUMBERS = [
    "0", "-1", "1", "2147483647", "2147483648", "-2147483648", "4294967295", "4294967296",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "18446744073709551616",
    "999999999", "99999999999999999999999999999", "1" + "0" * 400, "1e308", "1e309", "1e-308",
    "4.9e-324", "0.0", "36rZZZZZZZZZZZZZZ", "2r" + "1" * 70, "16rFFFFFFFFFFFFFFFF", "36r", "0r1",
]
EXTREME_WORDS = [
    0, 1, -1, 2, 7, 8, 2 ** 31 - 1, 2 ** 31, -2 ** 31, 2 ** 32, 2 ** 32 - 1, 2 ** 63 - 1, -2 ** 63,
    999999999, -999999999, 2 ** 62, 0x414141414140,
]
SOURCE_WORDS = [
    "every", "suspend", "fail", "break", "next", "return", "create", "repeat", "while", "until",
    "if", "then", "else", "case", "of", "default", "do", "to", "by", "not", "initial", "static",
    "local", "global", "record", "procedure", "end", "link", "invocable", "&fail", "&null", "&pos",
    "&subject", "&error", "&trace", "&level", "&main", "&current", "&source", "|||", ":=:", "<->",
    "@", "!", "\\", "*", "?", "|", "||", "++", "**", "--", "===", "~===", "[:", ":]", "+:", "-:",
    "(", ")", "[", "]", "{", "}", ",", ";", "\"", "'", "$define X X X", "$include \"nothing\"",
    "$ifdef", "$endif", "$line 0", "$undef", "#", "\n", "\t", "\\\n", "_", "&", "$", "`",
]
SOURCE_STRINGS = ['""', "''", '"\\x"', '"\\^"', '"\\377"', '"\\d\\e\\f"', '"' + "x" * 5000 + '"',
                  '"_\\\n_"', "'\\'", '"\\x0"', '"\\777"']

TOKEN = re.compile(r"""
    (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<num>\d+[rR][0-9A-Za-z]+|\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)
  | (?P<id>&?[A-Za-z_][A-Za-z_0-9]*)
  | (?P<op>:=:|<->|\|\|\||===|~===|:=|<-|\|\||\+\+|--|\*\*|==|~==|<<=|>>=|<=|>=|~=|\+:|-:|[^\sA-Za-z0-9_])
""", re.X)


def pick_number(rng):
    return rng.choice(EXTREME_NUMBERS)


def pick_word(rng, near=None):
    r = rng.random()
    if near is not None and r < 0.3:
        return near + rng.choice([-16, -8, -4, -1, 1, 4, 8, 16, 24, 64])
    if r < 0.4:
        return rng.randrange(-16, 4096)
    return rng.choice(EXTREME_WORDS)


# ---------------------------------------------------------------------------
# Byte-level edits, shared by every stage.

def byte_edit(rng, data, donors, lo=0, hi=None):
    """One byte-level edit of data (bytearray) within [lo, hi)."""
    hi = len(data) if hi is None else hi
    if hi <= lo:
        data[lo:lo] = bytes([rng.randrange(256)])
        return "insert byte"
    kind = rng.choice(["flip", "set", "insert", "delete", "splice", "dup"])
    at = rng.randrange(lo, hi)
    if kind == "flip":
        data[at] ^= 1 << rng.randrange(8)
    elif kind == "set":
        data[at] = rng.choice([0, 0xff, 0x7f, 0x80, ord("\n"), ord('"'), rng.randrange(256)])
    elif kind == "insert":
        data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    elif kind == "delete":
        del data[at:at + rng.randint(1, 32)]
    elif kind == "dup":
        n = rng.randint(1, 64)
        data[at:at] = data[at:at + n] * rng.randint(1, 4)
    else:
        donor = rng.choice(donors)
        if donor:
            s = rng.randrange(len(donor))
            chunk = donor[s:s + rng.randint(1, 200)]
            if rng.random() < 0.5:
                data[at:at] = chunk
            else:
                data[at:at + len(chunk)] = chunk
    return kind


# ---------------------------------------------------------------------------
# Sources.

def tokens(text):
    return [(m.lastgroup, m.start(), m.end()) for m in TOKEN.finditer(text)]


def source_edit(rng, text, donor_texts):
    toks = tokens(text)
    if not toks:
        return text + rng.choice(SOURCE_WORDS), "append word"
    kind = rng.choice(["number", "number", "replace", "delete", "dup", "swap", "insert", "string",
                       "lines", "huge" if rng.random() < 0.3 else "replace"])
    if kind == "number":
        nums = [t for t in toks if t[0] == "num"] or toks
        _, s, e = rng.choice(nums)
        return text[:s] + pick_number(rng) + text[e:], kind
    if kind == "string":
        strs = [t for t in toks if t[0] == "str"] or toks
        _, s, e = rng.choice(strs)
        return text[:s] + rng.choice(SOURCE_STRINGS) + text[e:], kind
    if kind == "replace":
        _, s, e = rng.choice(toks)
        donor = rng.choice(donor_texts)
        dt = tokens(donor)
        if not dt:
            return text, kind
        g, ds, de = rng.choice(dt)
        return text[:s] + donor[ds:de] + text[e:], kind
    if kind == "delete":
        i = rng.randrange(len(toks))
        j = min(len(toks) - 1, i + rng.choice([0, 0, 0, 1, 2, 5]))
        return text[:toks[i][1]] + text[toks[j][2]:], kind
    if kind == "dup":
        i = rng.randrange(len(toks))
        j = min(len(toks) - 1, i + rng.randint(0, 6))
        piece = text[toks[i][1]:toks[j][2]]
        return text[:toks[j][2]] + " " + piece + text[toks[j][2]:], kind
    if kind == "swap":
        if len(toks) < 2:
            return text, kind
        i = rng.randrange(len(toks) - 1)
        (_, a0, a1), (_, b0, b1) = toks[i], toks[i + 1]
        return text[:a0] + text[b0:b1] + text[a1:b0] + text[a0:a1] + text[b1:], kind
    if kind == "huge":
        # a run of tokens repeated many times: deep nesting, long lines and names
        i = rng.randrange(len(toks))
        j = min(len(toks) - 1, i + rng.randint(0, 3))
        piece = text[toks[i][1]:toks[j][2]]
        n = min(rng.choice([100, 1000, 5000, 20000]), max(1, (256 << 10) // max(1, len(piece))))
        return text[:toks[i][1]] + piece * n + text[toks[i][1]:], kind
    if kind == "insert":
        _, s, _ = rng.choice(toks)
        return text[:s] + rng.choice(SOURCE_WORDS) + " " + text[s:], kind
    # lines: delete, duplicate or move a whole line
    lines = text.split("\n")
    i = rng.randrange(len(lines))
    how = rng.choice(["del", "dup", "move", "donor"])
    if how == "del":
        del lines[i]
    elif how == "dup":
        lines[i:i] = [lines[i]] * rng.randint(1, 3)
    elif how == "move":
        line = lines.pop(i)
        lines.insert(rng.randrange(len(lines) + 1), line)
    else:
        dl = rng.choice(donor_texts).split("\n")
        lines.insert(i, rng.choice(dl))
    return "\n".join(lines), "line " + how


def mutate_source(rng, base, corpus):
    texts = corpus["src_texts"]
    text = base.decode("utf-8", "surrogateescape")
    what = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        if rng.random() < 0.8:
            text, k = source_edit(rng, text, texts)
            what.append(k)
        else:
            data = bytearray(text.encode("utf-8", "surrogateescape"))
            what.append(byte_edit(rng, data, corpus["src_bytes"]))
            text = data.decode("utf-8", "surrogateescape")
    return text.encode("utf-8", "surrogateescape"), what


# ---------------------------------------------------------------------------
# Ucode.

UFIELD_NUM = re.compile(r"-?\d+")


def ucode_edit(rng, lines, corpus):
    body = [i for i, l in enumerate(lines) if l.strip()]
    if not body:
        return "empty"
    i = rng.choice(body)
    kind = rng.choice(["number", "number", "number", "opname", "delete", "dup", "move", "donor",
                       "label", "field"])
    if kind == "number" and rng.random() < 0.3:
        # the records of the declarations: globals, locals, constants, records
        decl = [j for j, l in enumerate(lines) if re.match(r"\t\d|\t(local|con|record)\t|(global|record|link)\t", l)]
        if decl:
            i = rng.choice(decl)
    line = lines[i]
    if kind == "number" or kind == "label":
        nums = list(UFIELD_NUM.finditer(line))
        if kind == "label":
            labs = [j for j, l in enumerate(lines) if re.search(r"\bL\d+", l)]
            if labs:
                i = rng.choice(labs)
                line = lines[i]
                nums = [m for m in UFIELD_NUM.finditer(line) if line[m.start() - 1:m.start()] == "L"]
        if not nums:
            return kind
        m = rng.choice(nums)
        v = str(pick_word(rng, int(m.group())) if rng.random() < 0.6 else rng.choice(EXTREME_NUMBERS))
        lines[i] = line[:m.start()] + v + line[m.end():]
    elif kind == "opname":
        parts = line.split("\t")
        j = 1 if line.startswith("\t") and len(parts) > 1 else 0
        parts[j] = rng.choice(corpus["opnames"] + ["lab", "proc", "global", "record", "impl", "link",
                                                 "version", "declend", "end", "local", "con"])
        lines[i] = "\t".join(parts)
    elif kind == "delete":
        del lines[i:i + rng.choice([1, 1, 1, 2, 3])]
    elif kind == "dup":
        lines[i:i] = [line] * rng.randint(1, 3)
    elif kind == "move":
        lines.insert(rng.randrange(len(lines) + 1), lines.pop(i))
    elif kind == "donor":
        donor = rng.choice(corpus["u_texts"]).split("\n")
        lines.insert(i, rng.choice(donor))
    else:
        # a field of a comma-separated record: dropped, doubled or emptied
        parts = line.split(",")
        if len(parts) < 2:
            lines[i] = line + rng.choice([",", ",0", ",-1", "\t", "\t0"])
        else:
            j = rng.randrange(len(parts))
            how = rng.randrange(3)
            if how == 0:
                del parts[j]
            elif how == 1:
                parts.insert(j, parts[j])
            else:
                parts[j] = ""
            lines[i] = ",".join(parts)
    return kind


def mutate_ucode(rng, base, corpus):
    text = base.decode("utf-8", "surrogateescape")
    what = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        if rng.random() < 0.85:
            lines = text.split("\n")
            what.append(ucode_edit(rng, lines, corpus))
            text = "\n".join(lines)
        else:
            data = bytearray(text.encode("utf-8", "surrogateescape"))
            what.append(byte_edit(rng, data, corpus["u_bytes"]))
            text = data.decode("utf-8", "surrogateescape")
    return text.encode("utf-8", "surrogateescape"), what


# ---------------------------------------------------------------------------
# Images.  Positions below are offsets in the body (after the 248-byte header);
# the header begins at img["hdr"] in the file.

HEADER_FIELDS = [(0, 8), (8, 8), (16, 8), (24, 8), (32, 8), (40, 8), (48, 8), (56, 8), (64, 8),
                 (72, 8), (80, 8), (216, 2), (218, 2), (224, 8), (232, 8)]
HEADER_SIZE = 248


def put(data, at, size, value):
    data[at:at + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def get(data, at, size, signed=True):
    return int.from_bytes(data[at:at + size], "little", signed=signed)


def image_edit(rng, data, img, corpus):
    body = img["hdr"] + HEADER_SIZE
    kind = rng.choice(["header", "opcode", "opcode", "operand", "operand", "operand", "block",
                       "global", "bytes", "code-bytes", "tables"])
    if kind == "header":
        off, size = rng.choice(HEADER_FIELDS)
        at = img["hdr"] + off
        put(data, at, size, pick_word(rng, get(data, at, size)))
    elif kind == "opcode" and img["instrs"]:
        pos, _ = rng.choice(img["instrs"])
        r = rng.random()
        op = rng.choice(corpus["opcodes"]) if r < 0.8 else rng.choice([0, 99, 255, 2 ** 31, rng.randrange(1 << 32)])
        put(data, body + pos, 4, op)
    elif kind == "operand" and img["operands"]:
        at = rng.choice(img["operands"])
        put(data, body + at, 8, pick_word(rng, get(data, body + at, 8)))
    elif kind == "block" and img["procs"]:
        # a word of a procedure block: size, entry, parameters, locals, statics, first static
        blk = rng.choice(img["procs"])
        at = body + blk + 8 * rng.randint(1, 6)
        put(data, at, 8, pick_word(rng, get(data, at, 8)))
    elif kind == "global" and img["nglobals"]:
        at = body + img["globals_off"] + 16 * rng.randrange(img["nglobals"]) + 8 * rng.randrange(2)
        put(data, at, 8, pick_word(rng, get(data, at, 8)))
    elif kind == "tables" and img["tables"]:
        lo, hi = img["tables"]
        at = body + lo + 8 * rng.randrange(max(1, (hi - lo) // 8))
        put(data, at, 8, pick_word(rng, get(data, at, 8)))
    elif kind == "code-bytes" and img["code"]:
        lo, hi = img["code"]
        byte_edit_fixed(rng, data, body + lo, body + hi)
    else:
        byte_edit_fixed(rng, data, body, len(data))
        kind = "bytes"
    return kind


def byte_edit_fixed(rng, data, lo, hi):
    """A byte edit that keeps the length (an image's sections are at offsets)."""
    if hi <= lo:
        return
    at = rng.randrange(lo, hi)
    if rng.random() < 0.7:
        data[at] ^= 1 << rng.randrange(8)
    else:
        data[at] = rng.randrange(256)


def mutate_image(rng, base, corpus, img):
    data = bytearray(base)
    what = [image_edit(rng, data, img, corpus) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
    return bytes(data), what


# ---------------------------------------------------------------------------
# Running a program under the limits.

SAN_REPORT = re.compile(r"==\d+==ERROR: \w*Sanitizer|\w*Sanitizer:DEADLYSIGNAL|"
                        r"^\S+:\d+:\d+: runtime error: |^SUMMARY: \w*Sanitizer", re.M)
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.+?) (/\S+?):(\d+)", re.M)
UBSAN_AT = re.compile(r"^(\S+?):(\d+):\d+: runtime error: (.*)$", re.M)
ASAN_KIND = re.compile(r"ERROR: \w*Sanitizer: ([\w-]+)")


class Result:
    def __init__(self, prog, status, err, timed_out=False, mem_out=False, secs=0.0):
        self.prog, self.status, self.err = prog, status, err
        self.timed_out, self.mem_out, self.secs = timed_out, mem_out, secs


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // (1 << 20)
    except (OSError, ValueError, IndexError):
        return 0


def run_limited(argv, cwd, env, time_limit, sanitized):
    # The limits go through a shell that then becomes the program (a hook run
    # between fork and exec is not safe beside the pool's threads).
    cpu = int(time_limit) + 1
    setup = f"ulimit -c 0; ulimit -t {cpu}; ulimit -f {FILE_LIMIT // 512}; trap '' XFSZ; "
    if not sanitized:
        setup += f"ulimit -v {MEM_LIMIT_MB << 10}; "
    argv_sh = ["/bin/sh", "-c", setup + 'exec "$@"', "sh"] + list(argv)
    errpath = os.path.join(cwd, "stderr.txt")
    start = time.monotonic()
    timed_out = mem_out = False
    with open(errpath, "wb") as errf:
        p = subprocess.Popen(argv_sh, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=errf, start_new_session=True)
        while True:
            try:
                p.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                pass
            if time.monotonic() - start > time_limit:
                timed_out = True
            elif rss_mb(p.pid) > RSS_KILL_MB:
                mem_out = True
            else:
                continue
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            # A program that ended by itself before the kill reached it was
            # slow (a loaded machine), not a runaway: a runaway dies of the kill.
            if p.returncode >= 0:
                timed_out = False
            break
    # The group's other members (threads are in-process; a program starts none).
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    with open(errpath, "rb") as f:
        err = f.read(1 << 20).decode("utf-8", "replace")
    os.remove(errpath)
    r = Result(os.path.basename(argv[0]), p.returncode, err, timed_out, mem_out, time.monotonic() - start)
    # Our CPU limit shows as SIGXCPU or SIGKILL: the same as reaching the time limit.
    if r.status in (-signal.SIGXCPU,) or (r.status == -signal.SIGKILL and not mem_out):
        r.timed_out = True
    return r


def fault_of(r, stage):
    """The failure a result shows (a short signature), or None."""
    prog = r.prog
    if SAN_REPORT.search(r.err):
        frame = None
        for fm in FRAME.finditer(r.err):
            func, path, line = fm.groups()
            if not ("sanitizer" in path or "/usr/" in path or "libc" in path):
                frame = (func, os.path.basename(path), line)
                break
        where = f" in {frame[0]} at {frame[1]}:{frame[2]}" if frame else ""
        m = UBSAN_AT.search(r.err)
        if m and "ERROR: AddressSanitizer" not in r.err:
            msg = re.sub(r"0x[0-9a-f]+|-?\d+|'[^']*'", "N", m.group(3))
            msg = msg.split(":")[0].split(" cannot ")[0].split(" for type")[0][:50]
            return f"{prog}: UBSan {msg}" + (where or f" at {os.path.basename(m.group(1))}:{m.group(2)}")
        kind = ASAN_KIND.search(r.err)
        return f"{prog}: ASan {kind.group(1) if kind else 'report'}{where}"
    if "terminate called" in r.err:
        m = re.search(r"instance of '([^']*)'", r.err)
        return f"{prog}: uncaught exception {m.group(1) if m else ''}".rstrip()
    if r.mem_out:
        return f"{prog}: memory beyond {RSS_KILL_MB} MB"
    if r.timed_out:
        return f"{prog}: runaway" if prog != "velmarkx" else None
    if r.status is not None and r.status < 0:
        try:
            name = signal.Signals(-r.status).name
        except ValueError:
            name = str(-r.status)
        return f"{prog}: {name}"
    if r.status in (134, 139) and not r.err.strip():
        return f"{prog}: status {r.status}"
    return None


def note_of(r, stage):
    """An internal error the system reported in its own form: no failure, but worth a look
    where the translator made the code."""
    if stage == "src" and r.prog == "velmarkx" and re.search(r"^System error", r.err, re.M):
        line = r.err.split("System error", 1)[1].split("\n")[1:2]
        return f"{r.prog}: System error {line[0][:60] if line else ''}".rstrip()
    return None


# ---------------------------------------------------------------------------
# The corpus.

class Tools:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.tarkt = os.path.join(self.bin, "tarkt")
        self.vm = os.path.join(self.bin, "velmarkx")
        self.qcheck = os.path.abspath(args.qcheck or os.path.join(self.bin, "..", "tests", "qcheck"))
        self.sanitized = args.sanitized
        self.time_limit = args.time_limit
        env = {"PATH": self.bin + os.pathsep + "/usr/bin:/bin", "LANG": "C", "HOME": "/nonexistent"}
        if self.sanitized:
            env["ASAN_OPTIONS"] = (f"detect_leaks=0:allocator_may_return_null=1:soft_rss_limit_mb={MEM_LIMIT_MB}:"
                                   f"max_allocation_size_mb={MEM_LIMIT_MB}:abort_on_error=0:"
                                   "handle_abort=1:detect_stack_use_after_return=0")
            env["UBSAN_OPTIONS"] = "print_stacktrace=1"
        self.env = env

    def run(self, argv, cwd, limit=None, extra_env=None):
        env = dict(self.env, TMPDIR=cwd, **(extra_env or {}))
        return run_limited(argv, cwd, env, limit or self.time_limit, self.sanitized)


UID_LINE = re.compile(rb"^(uid\t.*?)-\d+-(\d+)$", re.M)
ENV_LINE = re.compile(r"^\s*#\s*env:\s?(\w+)=(.*)$", re.M)


def case_env(text):
    """The environment a case names for its programs (# env: lines)."""
    env = {}
    for m in ENV_LINE.finditer(text):
        if m.group(2) and "{" not in m.group(2):
            env[m.group(1)] = m.group(2)
    return env


SKIP_LINE = re.compile(rb"^#\s*mutate:\s*skip\s*$", re.M)


def load_corpus(tools, corpus_dir, work, jobs):
    """Sources, ucode and images of the corpus, the same for the same tree.

    Every source is translated to ucode, linked and run once: a case that
    reaches the time limit (or fails unmutated), or whose translation alone
    takes a fifth of it, stays out, since its mutants would mostly measure
    the time limit."""
    srcs = []
    for dirpath, dirs, files in os.walk(corpus_dir):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".trk"):
                path = os.path.join(dirpath, f)
                if not SKIP_LINE.search(open(path, "rb").read()):
                    srcs.append(path)
    srcs.sort()
    corpus = {"src": [], "u": [], "q": [], "opnames": [], "opcodes": []}
    opdef = open(os.path.join(ROOT, "support", "optable.def")).read()
    for m in re.finditer(r"^([UI])OP\((\w+), (\d+)\)", opdef, re.M):
        if m.group(1) == "U":
            corpus["opnames"].append(m.group(2))
        corpus["opcodes"].append(int(m.group(3)))

    base = os.path.join(work, "corpus")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)

    def build(i):
        name = srcs[i]
        text = open(name, "rb").read()
        env = case_env(text.decode("utf-8", "surrogateescape"))
        d = os.path.join(base, f"c{i:04d}")
        os.makedirs(d)
        open(os.path.join(d, "m.trk"), "wb").write(text)
        out = {"src": None, "u": None, "q": None}
        t0 = time.monotonic()
        r = tools.run([tools.tarkt, "-s", "-c", "m.trk"], d)
        u = os.path.join(d, "m.u")
        if fault_of(r, "src") or r.timed_out or time.monotonic() - t0 > tools.time_limit / 5:
            return out
        if r.status != 0 or not os.path.exists(u):
            out["src"] = (name, text, env)      # a case of the translator's errors
            return out
        ucode = UID_LINE.sub(rb"\1-1700000000-\2", open(u, "rb").read())
        open(u, "wb").write(ucode)
        r = tools.run([tools.tarkt, "-s", "-o", "m.q", "m.u"], d)
        q = os.path.join(d, "m.q")
        if fault_of(r, "src") or r.timed_out:
            return out
        if r.status != 0 or not os.path.exists(q):
            out["src"], out["u"] = (name, text, env), (name, ucode, env)
            return out
        run = tools.run([tools.vm, "m.q"], d, extra_env=env)
        if run.timed_out or fault_of(run, "src"):
            return out
        out["src"], out["u"] = (name, text, env), (name, ucode, env)
        img = image_info(tools, name, open(q, "rb").read(), d)
        if img:
            img["env"] = env
            out["q"] = img
        return out

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for out in pool.map(build, range(len(srcs))):
            for k in ("src", "u", "q"):
                if out[k]:
                    corpus[k].append(out[k])
    for dirpath, dirs, files in sorted(os.walk(corpus_dir)):
        for f in sorted(files):
            if f.endswith(".u"):
                p = os.path.join(dirpath, f)
                corpus["u"].append((p, open(p, "rb").read(), {}))
    corpus["src_bytes"] = [t for _, t, _ in corpus["src"]]
    corpus["src_texts"] = [t.decode("utf-8", "surrogateescape") for t in corpus["src_bytes"]]
    corpus["u_bytes"] = [t for _, t, _ in corpus["u"]]
    corpus["u_texts"] = [t.decode("utf-8", "surrogateescape") for t in corpus["u_bytes"]]
    shutil.rmtree(base, ignore_errors=True)
    return corpus


def image_info(tools, name, data, d):
    """Where an image's header, instructions, operands and blocks are, from qcheck's dump."""
    r = subprocess.run([tools.qcheck, "m.q"], cwd=d, capture_output=True, env=tools.env)
    if r.returncode != 0:
        return None
    out = r.stdout.decode("utf-8", "replace")
    img = {"name": name, "data": data, "instrs": [], "operands": [], "procs": [], "nglobals": 0,
           "code": None, "tables": None}
    m = re.search(r"^prefix (\d+) bytes", out, re.M)
    img["hdr"] = int(m.group(1))
    hdr = img["hdr"]
    hget = lambda off: get(data, hdr + off, 8)
    img["globals_off"] = hget(40)
    img["nglobals"] = (hget(48) - hget(40)) // 16
    img["tables"] = (hget(72), hget(64)) if hget(64) > hget(72) else None
    code = out.split("\ncode\n", 1)[1] if "\ncode\n" in out else ""
    pos_list = []
    for line in code.split("\n"):
        pm = re.match(r"procedure \S+ at (\d+):", line)
        if pm:
            img["procs"].append(int(pm.group(1)))
            pos_list.append(None)
            continue
        im = re.match(r"\s+(\d+)  (\w+)", line)
        if im:
            pos_list.append(int(im.group(1)))
            img["instrs"].append((int(im.group(1)), im.group(2)))
    for a, b in zip(pos_list, pos_list[1:] + [None]):
        if a is None or b is None or b - a <= 4:
            continue
        opnd = a + 4 if (a + 4) % 8 == 0 else a + 8
        for w in range(opnd, b, 8):
            if w + 8 <= b:
                img["operands"].append(w)
    if img["instrs"]:
        img["code"] = (min(p for p, _ in img["instrs"]), hget(16))
    return img


# ---------------------------------------------------------------------------
# One mutant.

EXT = {"src": "trk", "u": "u", "q": "q"}


def make_mutant(stage, seed, corpus):
    """The mutant of a seed: (origin, bytes, edits, environment)."""
    rng = random.Random(f"velmar-mutate-{stage}-{seed}")
    if stage == "src":
        name, base, env = rng.choice(corpus["src"])
        data, what = mutate_source(rng, base, corpus)
        # the translator's options that change what it checks and keeps
        flags = rng.choice([[], [], [], ["-u"], ["-f", "s"], ["-u", "-f", "s"]])
        if flags:
            what.append("options " + " ".join(flags))
        return name, data, what, dict(env, _flags=flags)
    if stage == "u":
        name, base, env = rng.choice(corpus["u"])
        data, what = mutate_ucode(rng, base, corpus)
        return name, data, what, env
    img = rng.choice(corpus["q"])
    data, what = mutate_image(rng, img["data"], corpus, img)
    return img["name"], data, what, img["env"]


class Outcome:
    def __init__(self, stage, seed, origin, what, folder):
        self.stage, self.seed, self.origin, self.what, self.folder = stage, seed, origin, what, folder
        self.results = []           # (argv, Result) of each program run
        self.fault = self.note = None
        self.vm_timeout = False

    @property
    def mutant(self):
        return os.path.join(self.folder, "m." + EXT[self.stage])


def run_mutant(tools, stage, seed, corpus, work, keep=False, data=None):
    """Builds and runs one mutant (or runs the given bytes as one)."""
    if data is None:
        origin, data, what, env = make_mutant(stage, seed, corpus)
    else:
        origin, what, env = "a saved file", ["none"], {}
    o = Outcome(stage, seed, origin, what, os.path.join(work, "run", f"{stage}-{seed}"))
    shutil.rmtree(o.folder, ignore_errors=True)
    os.makedirs(o.folder)
    mfile = os.path.basename(o.mutant)
    with open(o.mutant, "wb") as f:
        f.write(data)
    flags = env.pop("_flags", [])
    if stage in ("src", "u"):
        cmds = [[tools.tarkt, "-s"] + flags + ["-o", "x.q", mfile], [tools.vm, "x.q"]]
    else:
        cmds = [[tools.vm, mfile]]
    for argv in cmds:
        if argv[0] == tools.vm and not os.path.exists(os.path.join(o.folder, argv[1])):
            break
        r = tools.run(argv, o.folder, extra_env=env if argv[0] == tools.vm else None)
        o.results.append((argv, r))
        o.fault = fault_of(r, stage)
        o.note = note_of(r, stage)
        o.vm_timeout = r.timed_out and r.prog == "velmarkx"
        if o.fault or r.status != 0:
            break
    if not o.fault and not o.note and not keep:
        shutil.rmtree(o.folder, ignore_errors=True)
    return o


def report_text(o, replay_cmd):
    lines = [f"fault: {o.fault or o.note or 'none'}",
             f"stage {o.stage}, seed {o.seed}, from {o.origin}, edits: {', '.join(o.what)}",
             f"replay: {replay_cmd}"]
    for argv, r in o.results:
        lines.append(f"\n$ {' '.join(os.path.basename(a) for a in argv)}   (in {o.folder})")
        lines.append(f"status {r.status}{' (time limit)' if r.timed_out else ''}"
                     f"{' (memory limit)' if r.mem_out else ''}")
        lines.append(r.err.rstrip("\n"))
    return "\n".join(lines) + "\n"


def keep_finding(o, findings, replay_cmd):
    """The mutant's bytes and report beside it in the scratch folder and in the findings."""
    os.makedirs(findings, exist_ok=True)
    name = f"{o.stage}-{o.seed}"
    text = report_text(o, replay_cmd)
    with open(os.path.join(o.folder, "report.txt"), "w") as f:
        f.write(text)
    shutil.copy(o.mutant, os.path.join(findings, f"{name}.{EXT[o.stage]}"))
    with open(os.path.join(findings, f"{name}.txt"), "w") as f:
        f.write(text)


def harness_check(tools, work):
    """The harness itself must see each kind of failure: a program that dies
    by a signal, one that writes a sanitizer report and exits, and one that
    runs away; an ordinary failing exit is none. Answers what it missed."""
    d = os.path.join(work, "harness")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    report = ("==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602\n"
              "    #0 0x55 in some_routine /src/vm/values/x.cpp:12\n")
    cases = [
        (["sh", "-c", "kill -SEGV $$"], 5, "sh: SIGSEGV"),
        (["sh", "-c", f"printf '{report}' >&2; exit 1"], 5, "sh: ASan heap-buffer-overflow in some_routine at x.cpp:12"),
        (["sh", "-c", "printf 'x.cpp:3:7: runtime error: signed integer overflow: 1 + 2' >&2; exit 1"], 5,
         "sh: UBSan signed integer overflow at x.cpp:3"),
        (["sh", "-c", "while :; do :; done"], 0.5, "sh: runaway"),
        (["sh", "-c", "exit 3"], 5, None),
    ]
    missed = []
    for argv, limit, want in cases:
        r = run_limited(["/bin/" + argv[0]] + argv[1:], d, tools.env, limit, tools.sanitized)
        got = fault_of(r, "src")
        if got != want:
            missed.append(f"{argv[-1][:40]!r}: expected {want}, got {got}")
    shutil.rmtree(d, ignore_errors=True)
    return missed


def load_known(path):
    """The patterns of faults known and waiting for their fix: a regular
    expression a line, searched in the fault's signature ("velmarkx: ASan SEGV
    in interp at ..."); # begins a comment."""
    if not path or not os.path.exists(path):
        return []
    pats = []
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            pats.append(re.compile(line))
    return pats


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="folder of the built tarkt and velmarkx")
    ap.add_argument("--qcheck", help="the image checker (default: BIN/../tests/qcheck)")
    ap.add_argument("--corpus", default=os.path.join(ROOT, "tests", "e2e"))
    ap.add_argument("--work", default="mutate-work", help="scratch folder")
    ap.add_argument("--findings", help="where failing mutants are copied (default: WORK/findings)")
    ap.add_argument("--stages", default="src", help="comma-separated: src,u,q")
    ap.add_argument("--mutants", type=int, default=0,
                    help="mutants per stage (default: 3000 sources, 1500 ucode, 1500 images)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the first mutant")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 4))
    ap.add_argument("--time-limit", type=float, default=5.0, help="seconds per program run")
    ap.add_argument("--sanitized", action="store_true", help="the programs are sanitizer builds")
    ap.add_argument("--replay", metavar="STAGE:SEED", help="build and run one mutant, keeping its folder")
    ap.add_argument("--replay-file", metavar="FILE", help="run a saved mutant (.trk, .u or .q) as its stage does")
    ap.add_argument("--known", default=os.path.join(HERE, "known-faults.txt"),
                    help="faults reported but not failing the run (one pattern a line; '' for none)")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()

    stages = [s for s in args.stages.split(",") if s]
    for s in stages:
        if s not in EXT:
            ap.error(f"unknown stage {s}")
    work = os.path.abspath(args.work)
    findings = os.path.abspath(args.findings or os.path.join(work, "findings"))
    shutil.rmtree(os.path.join(work, "run"), ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    tools = Tools(args)
    base_cmd = [sys.argv[0], "--bin", tools.bin, "--work", work, "--corpus", os.path.abspath(args.corpus)]
    if args.qcheck:
        base_cmd += ["--qcheck", tools.qcheck]
    if args.sanitized:
        base_cmd.append("--sanitized")
    if args.time_limit != 5.0:
        base_cmd += ["--time-limit", str(args.time_limit)]

    if args.replay_file:
        ext = os.path.splitext(args.replay_file)[1][1:]
        stage = {v: k for k, v in EXT.items()}.get(ext)
        if not stage:
            ap.error("--replay-file: a .trk, .u or .q file")
        o = run_mutant(tools, stage, "file", {}, work, keep=True, data=open(args.replay_file, "rb").read())
        sys.stdout.write(report_text(o, "")[-8000:])
        return 1 if o.fault else 0

    missed = harness_check(tools, work)
    if missed:
        print("the harness does not see every failure:\n  " + "\n  ".join(missed))
        return 1
    t0 = time.monotonic()
    corpus = load_corpus(tools, os.path.abspath(args.corpus), work, args.jobs)
    if args.replay:
        stage, _, seed = args.replay.partition(":")
        if stage not in EXT or not seed.lstrip("-").isdigit():
            ap.error("--replay STAGE:SEED, e.g. src:1234")
        o = run_mutant(tools, stage, int(seed), corpus, work, keep=True)
        sys.stdout.write(report_text(o, " ".join(base_cmd + ["--replay", args.replay]))[-8000:])
        print(f"mutant: {o.mutant}")
        return 1 if o.fault else 0

    known = load_known(args.known)
    defaults = {"src": 3000, "u": 1500, "q": 1500}
    print(f"corpus: {len(corpus['src'])} sources, {len(corpus['u'])} ucode files, "
          f"{len(corpus['q'])} images ({time.monotonic() - t0:.1f} s); seeds from {args.seed}; "
          f"{args.jobs} jobs; findings in {findings}", flush=True)
    failed = 0
    faults, notes, known_seen = {}, {}, {}
    for stage in stages:
        if not corpus[stage]:
            print(f"stage {stage}: empty corpus")
            failed += 1
            continue
        n = args.mutants or defaults[stage]
        t1 = time.monotonic()
        vm_timeouts = bad = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futs = [pool.submit(run_mutant, tools, stage, args.seed + k, corpus, work) for k in range(n)]
            for fut in concurrent.futures.as_completed(futs):
                o = fut.result()
                vm_timeouts += o.vm_timeout
                if o.vm_timeout and args.verbose:
                    print(f"time limit: {stage} seed {o.seed}, from {os.path.relpath(o.origin, ROOT)}",
                          flush=True)
                if not o.fault and not o.note:
                    continue
                replay = " ".join(base_cmd + ["--replay", f"{stage}:{o.seed}"])
                keep_finding(o, findings, replay)
                if not o.fault:
                    notes.setdefault(o.note, []).append(f"{stage}:{o.seed}")
                    continue
                if any(k.search(o.fault) for k in known):
                    known_seen.setdefault(o.fault, []).append(f"{stage}:{o.seed}")
                    continue
                bad += 1
                first = o.fault not in faults
                faults.setdefault(o.fault, []).append(f"{stage}:{o.seed}")
                if first or args.verbose:
                    print(f"FAIL {stage} seed {o.seed}: {o.fault}\n"
                          f"  from {os.path.relpath(o.origin, ROOT)}, edits: {', '.join(o.what)}\n"
                          f"  mutant: {o.mutant}\n"
                          f"  kept: {os.path.join(findings, f'{stage}-{o.seed}.{EXT[stage]}')} (and .txt)\n"
                          f"  replay: {replay}", flush=True)
        failed += bad
        print(f"stage {stage}: {n} mutants, {bad} failed, {vm_timeouts} runs of velmarkx stopped at "
              f"the time limit ({time.monotonic() - t1:.1f} s)", flush=True)
    for title, table in (("distinct faults", faults), ("known faults (listed in --known; no failure)", known_seen),
                         ("internal errors (no failure)", notes)):
        if table:
            print(f"{len(table)} {title}:")
            for f, seeds in sorted(table.items(), key=lambda kv: -len(kv[1])):
                print(f"  {len(seeds):4d}  {f}   (e.g. {seeds[0]})")
    print("PASS" if not failed else "FAIL")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
