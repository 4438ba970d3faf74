def main():
    t = {}
    for i in range(1, 1000001):
        t[i] = i
    n = 0
    for i in range(1, 2000001):
        if i in t:
            n += 1
    print(len(t), n)


main()
