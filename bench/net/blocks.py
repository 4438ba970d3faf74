# 1 GB read from a server in blocks of 65536 bytes.
import socket
import sys

s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
n = 0
while True:
    b = s.recv(65536)
    if not b:
        break
    n += len(b)
print(n)
