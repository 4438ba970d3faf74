# 10^6 generators made, run to their first value and dropped.
def make(i):
    yield i


def main():
    total = 0
    for i in range(1, 1000001):
        total += next(make(i))
    print(total)


main()
