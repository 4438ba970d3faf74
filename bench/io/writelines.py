# Writes 10^6 numbered lines to out.txt and prints its size.
import os
with open("out.txt", "w") as f:
    for i in range(1, 1000001):
        f.write("line " + str(i) + "\n")
        f.flush()
print(os.path.getsize("out.txt"))
