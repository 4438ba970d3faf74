def main():
    s = set()
    for i in range(1, 1000001):
        s.add(i)
    print(len(s))


main()
