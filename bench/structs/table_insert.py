def main():
    t = {}
    for i in range(1, 1000001):
        t[i] = i
    print(len(t))


main()
