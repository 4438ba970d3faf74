def main():
    t = {}
    for i in range(1, 1000001):
        t[i] = i
    for i in range(1, 1000001):
        t.pop(i, None)
    print(len(t))


main()
