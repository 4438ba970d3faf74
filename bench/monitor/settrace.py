"""settrace.py MODE FILE: runs the python3 program FILE under sys.settrace,
counting its calls (MODE calls: the global trace function sees every call
and asks for no line events) or its lines (MODE lines: the local trace
function stays on and counts each line event). The count goes to stderr."""
import runpy
import sys

count = 0


def calls(frame, event, arg):
    global count
    count += 1
    return None


def lines(frame, event, arg):
    global count
    if event == "line":
        count += 1
    return lines


mode, path = sys.argv[1], sys.argv[2]
sys.argv = sys.argv[2:]
sys.settrace(calls if mode == "calls" else lines)
try:
    runpy.run_path(path, run_name="__main__")
finally:
    sys.settrace(None)
print(f"{mode}: {count} events", file=sys.stderr)
