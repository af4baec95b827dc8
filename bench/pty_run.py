#!/usr/bin/env python3
"""Times whole runs of a command, redirected and on a pseudo-terminal, in turn.

usage: pty_run.py RUNS RESET -- COMMAND...

Runs COMMAND RUNS times each way, alternating: with standard output and standard error to
/dev/null, and with both on one pseudo-terminal whose other side is read as fast as it comes.
RESET (a shell command, run before every run in the current directory) puts the inputs back.
Prints the best wall time of each way in seconds, the ratio, and the bytes and reads the
terminal took on its best run; where strace is installed, one more run of each way counts the
command's write calls.
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import tty


def redirected(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t0, 0, 0


def on_terminal(cmd):
    master, slave = pty.openpty()
    # A raw terminal: its line discipline changes no byte and does no echo.
    tty.setraw(slave)
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    shown = reads = 0
    while True:
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:  # EIO once the last writer has closed its side
            break
        if not chunk:
            break
        shown += len(chunk)
        reads += 1
    proc.wait()
    elapsed = time.perf_counter() - t0
    os.close(master)
    return elapsed, shown, reads


def main():
    runs = int(sys.argv[1])
    reset = sys.argv[2]
    cmd = sys.argv[sys.argv.index("--") + 1:]
    best = {"redirected": None, "terminal": None}
    for _ in range(runs):
        for way, run in (("redirected", redirected), ("terminal", on_terminal)):
            subprocess.run(reset, shell=True, check=True)
            result = run(cmd)
            if best[way] is None or result[0] < best[way][0]:
                best[way] = result
    writes = ""
    if shutil.which("strace"):
        counts = []
        for run in (redirected, on_terminal):
            subprocess.run(reset, shell=True, check=True)
            with tempfile.NamedTemporaryFile("r") as out:
                run(["strace", "-f", "-c", "-e", "trace=write", "-o", out.name] + cmd)
                calls = [line.split() for line in out if line.rstrip().endswith("write")]
                counts.append(calls[0][3] if calls else "?")
        writes = f"; write calls: redirected {counts[0]}, terminal {counts[1]}"
    r, t = best["redirected"][0], best["terminal"][0]
    print(f"  redirected {r:.3f} s, terminal {t:.3f} s, ratio {t / r:.2f} "
          f"(target <= 1.2: {'met' if t / r <= 1.2 else 'NOT MET'}); "
          f"the terminal got {best['terminal'][1]} bytes in {best['terminal'][2]} reads{writes}")


if __name__ == "__main__":
    main()
