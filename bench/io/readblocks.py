# Reads blocks.bin in blocks of 65536 bytes and prints the count of bytes.
b = 0
with open("blocks.bin", "rb") as f:
    while True:
        s = f.read(65536)
        if not s:
            break
        b += len(s)
print(b)
