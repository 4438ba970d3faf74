# Every row of t: the count and the sums of a and of b's sizes.
import sqlite3

con = sqlite3.connect("py.sqlite")
n = sa = sb = 0
for a, b, c in con.execute("select a, b, c from t"):
    n += 1
    sa += a
    sb += len(b)
print(n, sa, sb)
con.close()
