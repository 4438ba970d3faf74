# A producer generator hands 10^6 values to its consumer.
def producer(n):
    i = 0
    while True:
        i += 1
        if i > n:
            return
        yield i


def main():
    total = 0
    for v in producer(1000000):
        total += v
    print(total)


main()
