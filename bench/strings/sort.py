def main():
    lst = []
    x = 12345
    for _ in range(1000000):
        x = (x * 1103515245 + 12345) % 2147483648
        lst.append(x)
    lst = sorted(lst)
    print(lst[0], lst[499999], lst[-1], sum(lst[0::1000]))


main()
