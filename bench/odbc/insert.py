# 10^5 inserts in one transaction into a new table t of py.sqlite.
import sqlite3

con = sqlite3.connect("py.sqlite", isolation_level=None)
con.execute("drop table if exists t")
con.execute("create table t(a integer, b text, c real)")
con.execute("begin")
for i in range(1, 100001):
    con.execute(f"insert into t values ({i}, 'row {i}', {i}.5)")
con.execute("commit")
print(con.execute("select count(*) as n from t").fetchone()[0])
con.close()
