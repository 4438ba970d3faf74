def main():
    t = {}
    for i in range(1, 1000001):
        t["k" + str(i)] = i
    n = 0
    for i in range(1, 1000001):
        n += t.get("k" + str(i), 0)
    print(len(t), n)


main()
