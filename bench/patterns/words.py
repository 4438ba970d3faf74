# Counts the words (runs of letters) of the text on standard input.
import re
import sys

word = re.compile(r"[A-Za-z]+")
print(sum(len(word.findall(line)) for line in sys.stdin))
