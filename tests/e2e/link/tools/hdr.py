# Prints byte 104 of the qcode header of each image named ("Z" when its body
# is compressed, "-" otherwise) and whether the image size exceeds 1,000,000.
import sys
key = b"\nrem [executable Tark binary follows]\r"
for name in sys.argv[1:]:
    d = open(name, "rb").read()
    at = d.find(b"\n\f\n\0", d.find(key)) + 4
    flag = chr(d[at + 104]) if d[at + 104] else "-"
    size = int.from_bytes(d[at:at + 8], "little")
    print(name, flag, "large" if size > 1000000 else "small")
