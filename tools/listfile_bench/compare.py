#!/usr/bin/env python3
"""Compares one list read and write with `xmllint --noout` on the same file.

usage: compare.py BENCH FILE [ROUNDS]

Runs are interleaved so that both sides see the same machine load; medians are printed.
  process: wall time of `listfile_bench read FILE` against `xmllint --noout FILE`
  in-process: listfile_bench's own read and write figures against xmllint's --timing parse figure
"""
import re
import statistics
import subprocess
import sys
import time


def wall(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return (time.perf_counter() - start) * 1000.0, done


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    bench, path = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    ours, theirs, parse, reads, writes = [], [], [], [], []
    for _ in range(rounds):
        ms, done = wall([bench, "read", path])
        if done.returncode != 0:
            print("read failed")
            return 1
        ours.append(ms)
        ms, done = wall(["xmllint", "--noout", path])
        theirs.append(ms)
        ms, done = wall(["xmllint", "--noout", "--timing", path])
        m = re.search(r"Parsing took (\d+) ms", done.stderr)
        if m:
            parse.append(float(m.group(1)))
        out = subprocess.run([bench, "repeat", "3", path], capture_output=True, text=True).stdout
        reads.append(float(re.search(r"read  ms: mean \S+ median (\S+)", out).group(1)))
        writes.append(float(re.search(r"write ms: mean \S+ median (\S+)", out).group(1)))
    med = statistics.median
    print(f"rounds {rounds}, medians in ms")
    print(f"process     listfile_bench read {med(ours):7.1f}   xmllint --noout {med(theirs):7.1f}")
    print(f"in-process  read {med(reads):7.1f}   write {med(writes):7.1f}   xmllint parse (--timing) {med(parse):7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
