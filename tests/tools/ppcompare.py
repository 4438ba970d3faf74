#!/usr/bin/env python3
"""Compares rtgen's preprocessor with gcc's on C headers or a C file.

    ppcompare.py RTGEN header.h [header.h ...]   one file including the headers
    ppcompare.py RTGEN --file case.c             a purpose-written case

Both preprocess the same text (as h.r for rtgen, under a kit whose
../src/h/grtgenin.h is empty, and as h.c for gcc) with -P and the same -D
and -I options; gcc runs with -undef and -nostdinc in gnu89 with trigraphs
and without its built-in feature tests, and sees the -DCOMPILER=1 that
rtgen's build line gives. (gcc's -std=gnu89 after -trigraphs turns trigraphs
off again; the headers hold none. For a case file -trigraphs is given once
more after it, so trigraphs are compared too.)

Both outputs are lexed into C90 preprocessing tokens. White space is
dropped, and so are gcc's #pragma lines and rtgen's progress line; adjacent
string literals are joined by their decoded values (rtgen joins them, gcc
does not). The first difference is printed with the tokens around it, and
the exit status is 1; equal streams print their token count, exit 0.
"""
import os
import re
import subprocess
import sys
import tempfile

D = ["-D__x86_64__=1", "-D__LP64__=1", "-D_LP64=1", "-D__linux__=1"]
GCC_BUILTINS = ["-U__has_attribute", "-U__has_cpp_attribute", "-U__has_c_attribute",
                "-U__has_builtin", "-U__has_include", "-U__has_include_next"]


def include_dirs():
    arch = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout.strip()
    gccinc = subprocess.run(["gcc", "-print-file-name=include"], capture_output=True,
                            text=True).stdout.strip()
    # gcc's own directory last, so that limits.h and stdint.h take no #include_next.
    return [f"-I/usr/include/{arch}", "-I/usr/include", f"-I{gccinc}"]


PUNCT = sorted("""-> ++ -- << >> <= >= == != && || *= /= %= += -= <<= >>= &= ^= |= ## ...
""".split(), key=len, reverse=True)

TOKEN = re.compile(r"""
    (?P<white>\s+)
  | (?P<lit>L?"(?:[^"\\\n]|\\.)*"|L?'(?:[^'\\\n]|\\.)*')
  | (?P<num>\.?[0-9](?:[eE][+-]|[0-9A-Za-z_.])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct>""" + "|".join(re.escape(p) for p in PUNCT) + r""")
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)


def decode(body):
    """The bytes a literal's characters stand for (escapes decoded)."""
    out, i = [], 0
    simple = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
              "\\": 92, "'": 39, '"': 34, "?": 63}
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 >= len(body):
            out.append(ord(c))
            i += 1
            continue
        d = body[i + 1]
        if d in simple:
            out.append(simple[d])
            i += 2
        elif d == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j] or "0", 16) & 0xff)
            i = j
        elif d in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xff)
            i = j
        else:
            out.append(ord(d))
            i += 2
    return tuple(out)


def lex(text, drop_lines):
    """Tokens of the text: (kind, value) pairs, without white space."""
    lines = [ln for ln in text.split("\n") if not drop_lines(ln)]
    text = "\n".join(lines)
    toks = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "white":
            continue
        if kind == "lit" and value.lstrip("L").startswith('"'):
            wide = value.startswith("L")
            body = value[2:-1] if wide else value[1:-1]
            string = ("string", wide, decode(body))
            if toks and toks[-1][0] == "string":
                prev = toks.pop()
                string = ("string", prev[1] or wide, prev[2] + string[2])
            toks.append(string)
            continue
        toks.append((kind, value))
    return toks


def show(tok):
    if tok is None:
        return "<end>"
    if tok[0] == "string":
        return ('L' if tok[1] else '') + '"' + "".join(
            chr(b) if 32 <= b < 127 and chr(b) not in '"\\' else f"\\{b:03o}" for b in tok[2]) + '"'
    return tok[1]


def compare(rtgen_toks, gcc_toks):
    n = min(len(rtgen_toks), len(gcc_toks))
    for i in range(n + 1):
        a = rtgen_toks[i] if i < len(rtgen_toks) else None
        b = gcc_toks[i] if i < len(gcc_toks) else None
        if a != b:
            lo = max(0, i - 12)
            print(f"first difference at token {i}:")
            print("  before: " + " ".join(show(t) for t in gcc_toks[lo:i]))
            print("  rtgen:  " + " ".join(show(t) for t in rtgen_toks[i:i + 12]))
            print("  gcc:    " + " ".join(show(t) for t in gcc_toks[i:i + 12]))
            return False
        if a is None:
            break
    return True


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    rtgen = os.path.abspath(argv[1])
    with tempfile.TemporaryDirectory(prefix="velmar-ppcompare-") as tmp:
        os.makedirs(os.path.join(tmp, "kit"))
        os.makedirs(os.path.join(tmp, "src", "h"))
        open(os.path.join(tmp, "src", "h", "grtgenin.h"), "w").close()
        if argv[2] == "--file":
            with open(argv[3], encoding="latin-1") as f:
                source = f.read()
        else:
            source = "".join(f"#include <{h}>\n" for h in argv[2:])
        for name in ("h.r", "h.c"):
            with open(os.path.join(tmp, name), "w", encoding="latin-1") as f:
                f.write(source)
        inc = include_dirs()
        r = subprocess.run([rtgen, "-E", "-P", "-r", "kit/", "-D__STDC__=1", "-D__STDC_HOSTED__=1"]
                           + D + inc + ["h.r"], cwd=tmp, capture_output=True)
        # A later -std turns trigraphs off again: the cases give -trigraphs after it.
        std = ["-trigraphs", "-std=gnu89"] + (["-trigraphs"] if argv[2] == "--file" else [])
        g = subprocess.run(["gcc", "-E", "-P", "-w", "-undef", "-nostdinc"] + std + ["-H"]
                           + GCC_BUILTINS + ["-DCOMPILER=1"] + D + inc + ["h.c"],
                           cwd=tmp, capture_output=True)
        if r.returncode != 0:
            print(f"rtgen failed with status {r.returncode}:\n{r.stderr.decode('latin-1')}")
            return 1
        if g.returncode != 0:
            print(f"gcc failed with status {g.returncode}:\n{g.stderr.decode('latin-1')}")
            return 1
        files = 1 + len({ln.lstrip(".").strip() for ln in g.stderr.decode("latin-1").split("\n")
                         if ln.startswith(".")})
        rtgen_toks = lex(r.stdout.decode("latin-1"),
                         lambda ln: ln.startswith("   [TARKC VRTGEN] "))
        gcc_toks = lex(g.stdout.decode("latin-1"),
                       lambda ln: re.match(r"\s*#\s*pragma\b", ln) is not None)
        if not compare(rtgen_toks, gcc_toks):
            return 1
        print(f"equal: {files} files, {len(gcc_toks)} tokens")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
