#!/usr/bin/env python3
"""Times whole runs of commands, redirected and on a pseudo-terminal, in turn in one run.

usage: pty_run.py CASES [CHECKS]

CASES is a file of tab-separated lines: name, directory, runs, input bytes, reset, command.
Every case runs RUNS times each way: with standard output and standard error to /dev/null,
and with both on one pseudo-terminal whose other side is read as fast as it comes. Cases take
turns, round by round (a round runs every case that has runs left, redirected and then on the
terminal), so a change in the machine's load reaches them all alike. RESET (a shell command,
run in the case's directory before every run and not timed) puts the inputs back. The command
is split into words as a shell would and each word with * or ? is expanded once, in the case's
directory, before the first run; a word that begins with @ is passed without it and not expanded
(a pattern for motravex to expand itself). Each run is timed from spawn to exit (and, on the terminal,
to the last byte read). Peak memory comes from three more runs each way under /usr/bin/time
(the median of the three): a child's peak counts the memory of the process that forked it
until it calls exec, so it has to be forked by a small program, not by Python.

CHECKS is a file of lines that compare cases by their best times:
  time A B OP BOUND        A's time over B's, both redirected and both on the terminal
  terminal A               A on the terminal over A redirected, against 1.2
  memory A IDLE            A's peak memory above IDLE's, against 1 MiB + 3 x A's input
  flat A B [A0 B0]         A's peak memory over B's, against 1.1 (B: the same with fewer files);
                           with A0 and B0 (/bin/true given the same arguments as A and B), what
                           A takes above A0 over what B takes above B0, and that per file: the
                           kernel's copy of the arguments is not the run's
Each check prints its figure beside its target, met or not.
"""
import glob
import os
import pty
import shlex
import statistics
import subprocess
import sys
import time
import tty


def expand(command, directory):
    words = []
    for word in shlex.split(command):
        if word.startswith("@"):
            words.append(word[1:])
        elif any(c in word for c in "*?"):
            found = sorted(glob.glob(word, root_dir=directory))
            words.extend(found if found else [word])
        else:
            words.append(word)
    return words


def spawn(argv, fd_out):
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_DUP2, fd_out, 1), (os.POSIX_SPAWN_DUP2, fd_out, 2)]
    return os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)


def redirected(argv):
    null = os.open(os.devnull, os.O_WRONLY)
    t0 = time.perf_counter()
    pid = spawn(argv, null)
    os.waitpid(pid, 0)
    elapsed = time.perf_counter() - t0
    os.close(null)
    return elapsed


def on_terminal(argv):
    master, slave = pty.openpty()
    tty.setraw(slave)  # its line discipline changes no byte and does no echo
    os.set_inheritable(master, False)
    t0 = time.perf_counter()
    pid = spawn(argv, slave)
    os.close(slave)
    while True:
        try:
            if not os.read(master, 1 << 16):
                break
        except OSError:  # EIO once the last writer has closed its side
            break
    os.waitpid(pid, 0)
    elapsed = time.perf_counter() - t0
    os.close(master)
    return elapsed


WAYS = (("redirected", redirected), ("terminal", on_terminal))


def load_cases(path):
    cases = {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            name, directory, runs, size, reset, command = line.rstrip("\n").split("\t")
            argv = expand(command, directory)
            # The names a pattern left to motravex finds count as its arguments.
            left = [w[1:] for w in shlex.split(command) if w.startswith("@")]
            names = len(argv) - len(left) + sum(len(glob.glob(w, root_dir=directory))
                                                for w in left)
            cases[name] = {"dir": directory, "runs": int(runs), "bytes": int(size),
                           "reset": reset, "argv": argv, "names": names,
                           "times": {w: [] for w, _ in WAYS}, "peaks": {w: [] for w, _ in WAYS}}
    return cases


PEAK_RUNS = 3


def run_all(cases, measure_peaks):
    home = os.getcwd()
    for r in range(max(c["runs"] for c in cases.values())):
        for case in cases.values():
            if r >= case["runs"]:
                continue
            os.chdir(case["dir"])
            for way, run in WAYS:
                subprocess.run(case["reset"], shell=True, check=True)
                case["times"][way].append(run(case["argv"]))
            os.chdir(home)
    if not measure_peaks:
        return
    kib = os.path.join(home, ".peak")
    for _ in range(PEAK_RUNS):
        for case in cases.values():
            os.chdir(case["dir"])
            for way, run in WAYS:
                subprocess.run(case["reset"], shell=True, check=True)
                run(["/usr/bin/time", "-f", "%M", "-o", kib] + case["argv"])
                with open(kib) as f:
                    case["peaks"][way].append(int(f.read().split()[-1]))
            os.chdir(home)
    os.remove(kib)


def seconds(t):
    return f"{t * 1000:.2f} ms" if t < 0.1 else f"{t:.3f} s"


def verdict(ok):
    return "met" if ok else "NOT MET"


def report(cases, checks_path):
    measured = all(c["peaks"]["redirected"] for c in cases.values())
    print(f"{'case':<16} {'runs':>5} {'redirected best / median':>27} {'terminal best / median':>27}"
          f" {'peak KiB red. / term.':>22}")
    for name, c in cases.items():
        t, p = c["times"], c["peaks"]
        peaks = (f"{statistics.median(p['redirected']):>10.0f} / {statistics.median(p['terminal']):>9.0f}"
                 if measured else f"{'-':>10} / {'-':>9}")
        print(f"{name:<16} {c['runs']:>5} "
              f"{seconds(min(t['redirected'])):>13} / {seconds(statistics.median(t['redirected'])):>11} "
              f"{seconds(min(t['terminal'])):>13} / {seconds(statistics.median(t['terminal'])):>11} "
              f"{peaks}")
    if not checks_path:
        return
    print()
    best = {n: {w: min(c["times"][w]) for w, _ in WAYS} for n, c in cases.items()}
    peak = {n: {w: statistics.median(c["peaks"][w]) if measured else 0 for w, _ in WAYS}
            for n, c in cases.items()}
    with open(checks_path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            kind = words[0]
            if kind == "time":
                a, b, op, bound = words[1], words[2], words[3], float(words[4])
                for way, _ in WAYS:
                    ratio = best[a][way] / best[b][way]
                    ok = ratio <= bound if op == "<=" else ratio >= bound
                    print(f"{a} / {b}, {way}: {ratio:.2f} (target {op} {bound:g}): {verdict(ok)}")
            elif kind == "terminal":
                a = words[1]
                ratio = best[a]["terminal"] / best[a]["redirected"]
                print(f"{a}, terminal / redirected: {ratio:.2f} (target <= 1.2): {verdict(ratio <= 1.2)}")
            elif kind in ("memory", "flat") and not measured:
                print(f"{line.strip()}: not measured (no /usr/bin/time)")
            elif kind == "memory":
                a, idle = words[1], words[2]
                cap = 1024 + 3 * cases[a]["bytes"] / 1024
                for way, _ in WAYS:
                    above = peak[a][way] - peak[idle][way]
                    print(f"{a} peak above {idle}, {way}: {above:.0f} KiB (target <= 1 MiB + 3 x "
                          f"{cases[a]['bytes']} bytes = {cap:.0f} KiB): {verdict(above <= cap)}")
                ratio = peak[a]["terminal"] / peak[a]["redirected"]
                print(f"{a} peak, terminal / redirected: {ratio:.2f} (target <= 1.2): "
                      f"{verdict(ratio <= 1.2)}")
            elif kind == "flat" and len(words) == 5:
                a, b, a0, b0 = words[1:5]
                files = cases[a]["names"] - cases[b]["names"]
                for way, _ in WAYS:
                    above_a = peak[a][way] - peak[a0][way]
                    above_b = peak[b][way] - peak[b0][way]
                    ratio = above_a / above_b if above_b > 0 else float("inf")
                    per_file = (above_a - above_b) * 1024 / files if files else 0
                    print(f"{a} peak above {a0} / {b} peak above {b0}, {way}: {above_a:.0f} / "
                          f"{above_b:.0f} KiB = {ratio:.2f}, {per_file:.0f} bytes a file "
                          f"(target <= 1.1): {verdict(ratio <= 1.1)}")
            elif kind == "flat":
                a, b = words[1], words[2]
                for way, _ in WAYS:
                    ratio = peak[a][way] / peak[b][way]
                    print(f"{a} peak / {b} peak, {way}: {ratio:.2f} (target <= 1.1): "
                          f"{verdict(ratio <= 1.1)}")


def main():
    cases = load_cases(sys.argv[1])
    run_all(cases, os.access("/usr/bin/time", os.X_OK))
    report(cases, sys.argv[2] if len(sys.argv) > 2 else None)


if __name__ == "__main__":
    main()
