# n generators made and kept alive at once (default 320000), then counted.
import sys


def one():
    yield 1


n = int(sys.argv[1]) if len(sys.argv) > 1 else 320000
L = [one() for _ in range(n)]
print(len(L))
