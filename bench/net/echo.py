# 10^5 lines sent to an echoing server and read back, one at a time.
import socket
import sys

s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
f = s.makefile("rb")
n = 0
for i in range(1, 100001):
    s.sendall(b"line number %d\n" % i)
    n += len(f.readline()) - 1
print(n)
