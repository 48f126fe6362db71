#!/usr/bin/env python3
"""Whole-program benchmark: generates models in a temporary folder, runs the
built keduza on them with replies from a file, and compares the medians with
the machine's limit (reading the inputs once and writing the report once).

usage: bench/run_bench.py [path/to/keduza] [--runs N] [--quick]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
keduza = os.path.abspath(args[0] if args else "build/keduza")
gen = os.path.join(os.path.dirname(keduza), "keduza_gen")
runs = 5
if "--runs" in sys.argv:
    runs = int(sys.argv[sys.argv.index("--runs") + 1])
quick = "--quick" in sys.argv
layers, rows, cols = (8, 125, 100) if quick else (80, 125, 100)


def timed(cmd, cwd, stdin=None, stdout=subprocess.DEVNULL):
    """Wall time of one child run."""
    t = time.perf_counter()
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as inp:
        r = subprocess.run(cmd, cwd=cwd, stdin=inp, stdout=stdout, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"{cmd} failed with {r.returncode}: {r.stderr.decode()[:500]}")
    return dt


def peak_rss(cmd, cwd, stdin):
    """Peak RSS in MB of a single run, measured by a fresh python child."""
    code = (
        "import resource,subprocess,sys;"
        f"subprocess.run({cmd!r},cwd={cwd!r},stdin=open({stdin!r},'rb'),stdout=subprocess.DEVNULL);"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    return int(out.stdout.strip()) / 1024.0


def generate(folder, regions, steps, framing):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(
        [gen, folder, "--layers", str(layers), "--rows", str(rows), "--cols", str(cols),
         "--regions", str(regions), "--periods", "1", "--steps", str(steps),
         "--period", "1", "--step", str((steps + 1) // 2), "--framings", str(framing)],
        check=True)
    os.sync()  # no writeback of the new files during the timed runs


def median_run(folder, framing, fresh):
    """keduza's median time: replacing the report of the run before, or (fresh)
    writing a new one (the old report is removed outside the timing)."""
    replies = os.path.join(folder, f"replies{framing}.txt")
    report = os.path.join(folder, f"report{framing}.txt")
    timed([keduza], folder, stdin=replies)  # warm-up: caches settle after the generator
    times = []
    for _ in range(runs):
        if fresh:
            os.remove(report)
            os.sync()
        times.append(timed([keduza], folder, stdin=replies))
    return statistics.median(times)


def median_limit(folder, framing, fresh):
    """The limit as one shell command line: read the inputs once, write the
    report's bytes once. Like keduza, `> copy` replaces the copy of the run
    before (truncating it), or (fresh) makes a new file."""
    budget = f"budget{framing}.bin"
    report = f"report{framing}.txt"
    copy = os.path.join(folder, "copy.txt")
    shutil.copyfile(os.path.join(folder, report), copy)
    os.sync()
    command = f"cat {budget} zones.txt > /dev/null; cat {report} > copy.txt"
    times = []
    for _ in range(runs):
        if fresh:
            os.remove(copy)
            os.sync()
        times.append(timed(["sh", "-c", command], folder))
    os.remove(copy)
    return statistics.median(times)


def measure(name, folder, framing, wide=None):
    replies = os.path.join(folder, f"replies{framing}.txt")
    row = {"case": name, "wide": wide}
    for fresh in (False, True):
        key = "new" if fresh else "replace"
        row[key] = (median_run(folder, framing, fresh), median_limit(folder, framing, fresh))
    row["peak"] = peak_rss([keduza], folder, replies)
    return row


def main():
    if not os.access(keduza, os.X_OK) or not os.access(gen, os.X_OK):
        sys.exit(f"build keduza and keduza_gen first ({keduza})")
    root = tempfile.mkdtemp(prefix="keduza-bench-")
    rows_out = []
    try:
        for framing in (0, 1, 2):
            wide = os.path.join(root, f"wide{framing}")
            generate(wide, 250, 1, framing)
            w = measure(f"wide, framing {framing}", wide, framing)
            rows_out.append(w)
            long_ = os.path.join(root, f"long{framing}")
            generate(long_, 250, 30, framing)
            rows_out.append(measure(f"long, framing {framing}", long_, framing, w))
            shutil.rmtree(long_)
            if framing == 0:
                two = os.path.join(root, "two0")
                generate(two, 2, 1, 0)
                rows_out.append(measure("wide, 2 regions", two, 0))
                shutil.rmtree(two)
            shutil.rmtree(wide)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"\nwhole-program benchmark: {layers}x{rows}x{cols} cells, median of {runs} runs, seconds")
    print("replacing: keduza replaces its report, the limit's `> copy` its copy;")
    print("new file: both write a new file")
    print(f"{'case':<20}{'replacing: keduza':>19}{'limit':>7}{'ratio':>7}"
          f"{'new file: keduza':>18}{'limit':>7}{'ratio':>7}{'vs wide':>9}{'peak MB':>9}")
    for r in rows_out:
        (t, lim), (tn, limn) = r["replace"], r["new"]
        vs = f"{t / r['wide']['replace'][0]:9.2f}" if r["wide"] else f"{'':>9}"
        print(f"{r['case']:<20}{t:19.3f}{lim:7.3f}{t / lim:7.2f}"
              f"{tn:18.3f}{limn:7.3f}{tn / limn:7.2f}{vs}{r['peak']:9.1f}")


if __name__ == "__main__":
    main()
