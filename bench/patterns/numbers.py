# Counts the number pairs (digits, a dot, digits) of the text on standard input.
import re
import sys

pair = re.compile(r"\d+\.\d+")
print(sum(len(pair.findall(line)) for line in sys.stdin))
