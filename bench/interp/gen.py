def evens(n):
    for i in range(1, n + 1):
        if i % 2 == 0:
            yield i
s = 0
for v in evens(1000000):
    s = s + v
print(s)
