# Reads lines.txt line by line and prints the count of lines and of bytes.
n = 0
b = 0
with open("lines.txt", "rb") as f:
    for line in f:
        n += 1
        b += len(line.rstrip(b"\n"))
print(n, b)
