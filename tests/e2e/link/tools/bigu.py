# Writes big.u: one procedure whose string literal makes an image of more
# than 1,000,000 bytes.
n = 1100000
s = ("version\tU12.1.00\nuid\tbig.u1-1-0\nimpl\tlocal\nglobal\t1\n\t0,000005,main,0\n\f\n"
     "proc main\n\tcon\t0,010000,%d" % n)
s += "".join(",%03o" % ((i * 7 + i // 251) & 0xff) for i in range(n))
s += "\n\tdeclend\n\tstr\t0\n\tpop\n\tpfail\n\tend\n"
with open("big.u", "w") as f:
    f.write(s)
