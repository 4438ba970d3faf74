import re
import sys


def main():
    count = {}
    word = re.compile(r"[A-Za-z]+")
    for line in sys.stdin:
        for w in word.findall(line.lower()):
            count[w] = count.get(w, 0) + 1
    for w, n in sorted(count.items()):
        print(w, n)


main()
