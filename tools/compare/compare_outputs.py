#!/usr/bin/env python3
"""Compares the files that two builds' test runs left (VELMO_TEST_KEEP) and
two runs of the example, byte for byte but for what differs from run to run:
time stamps, process ids and the folder the runs were kept in.

usage: compare_outputs.py BASE_FOLDER NEW_FOLDER [BASE_SOURCE NEW_SOURCE]
(the source trees the two builds were made from, whose paths the test
fixtures' entries name)
Prints each file that differs or stands in one folder only; exits 1 if any.
"""
import os
import re
import sys

# Tests whose files depend on timing or on process ids by design: runs that
# are killed, stopped or raced against each other.
TIMED = re.compile(
    r"^(StateSet|RunLock|StopSignal|SignalEnd|CtrlC|CtrlCTwice|ControlCopy|Interrupt|"
    r"RunEnd\.Kill|MemoryLimit|FullDisk)")
STAMP = re.compile(
    rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d|[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}|"
    rb"compiled at [A-Z][a-z]{2} [ \d]\d \d{4}, \d\d:\d\d:\d\d")
PID_NAME = re.compile(r"(_|\.)\d+(\.xml)?$")
# Console lines that report wall-clock time.
TIMING = re.compile(rb"(?m)^.*\b(seconds|elapsed|run time)\b.*$")


def files(root):
    found = {}
    for folder, _, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel.split(os.sep)[0] != "." and TIMED.match(rel.split(os.sep)[0]):
            continue
        for name in names:
            # Fifos of the stop tests would block the read.
            if name == "velmo.lock" or not os.path.isfile(os.path.join(folder, name)):
                continue
            found[os.path.normpath(os.path.join(rel, name))] = os.path.join(folder, name)
    return found


def normal(path, root, source):
    with open(path, "rb") as f:
        data = f.read()
    # The longer path first: either may be a prefix of the other.
    names = [(os.path.abspath(root), b"<root>")]
    if source:
        names.append((os.path.abspath(source), b"<source>"))
    for path, name in sorted(names, key=lambda n: -len(n[0])):
        data = data.replace(path.encode(), name)
    data = STAMP.sub(b"<time>", data)
    return TIMING.sub(b"<timing>", data)


def main():
    base, new = sys.argv[1], sys.argv[2]
    base_source, new_source = (sys.argv[3], sys.argv[4]) if len(sys.argv) > 4 else (None, None)
    a, b = files(base), files(new)
    differing = 0
    for rel in sorted(set(a) | set(b)):
        if rel not in a or rel not in b:
            if PID_NAME.search(rel):
                continue
            print(f"only in {'new' if rel in b else 'base'}: {rel}")
            differing += 1
        elif normal(a[rel], base, base_source) != normal(b[rel], new, new_source):
            print(f"differs: {rel}")
            differing += 1
    print(f"{len(set(a) | set(b))} files compared, {differing} differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
