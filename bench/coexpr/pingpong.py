# Two generators pass a counter back and forth 10^6 times (each send is a
# resumption of the other).
def echo():
    v = yield
    while True:
        v = yield v


def main():
    n = 1000000
    e = echo()
    next(e)
    v = 0
    while v < n:
        v = e.send(v + 1)
    print(v)


main()
