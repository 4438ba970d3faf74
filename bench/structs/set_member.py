def main():
    s = set()
    for i in range(1, 1000001):
        s.add(i)
    n = 0
    for i in range(1, 2000001):
        if i in s:
            n += 1
    print(len(s), n)


main()
