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


def median_run(folder, framing):
    replies = os.path.join(folder, f"replies{framing}.txt")
    timed([keduza], folder, stdin=replies)  # warm-up: caches settle after the generator
    times = [timed([keduza], folder, stdin=replies) for _ in range(runs)]
    return statistics.median(times), peak_rss([keduza], folder, replies)


def median_limit(folder, framing):
    budget = os.path.join(folder, f"budget{framing}.bin")
    zones = os.path.join(folder, "zones.txt")
    report = os.path.join(folder, f"report{framing}.txt")
    copy = os.path.join(folder, "copy.txt")
    times = []
    for _ in range(runs):
        a = timed(["cat", budget, zones], folder)
        with open(copy, "wb") as out:
            b = timed(["cat", report], folder, stdout=out)
        times.append(a + b)
    os.remove(copy)
    return statistics.median(times)


def main():
    if not os.access(keduza, os.X_OK) or not os.access(gen, os.X_OK):
        sys.exit(f"build keduza and keduza_gen first ({keduza})")
    root = tempfile.mkdtemp(prefix="keduza-bench-")
    rows_out = []
    try:
        for framing in (0, 1, 2):
            wide = os.path.join(root, f"wide{framing}")
            generate(wide, 250, 1, framing)
            t_wide, m_wide = median_run(wide, framing)
            l_wide = median_limit(wide, framing)
            rows_out.append((f"wide, framing {framing}", t_wide, l_wide, m_wide, None))
            long_ = os.path.join(root, f"long{framing}")
            generate(long_, 250, 30, framing)
            t_long, m_long = median_run(long_, framing)
            l_long = median_limit(long_, framing)
            rows_out.append((f"long, framing {framing}", t_long, l_long, m_long, t_wide))
            shutil.rmtree(long_)
            if framing == 0:
                two = os.path.join(root, "two0")
                generate(two, 2, 1, 0)
                t_two, m_two = median_run(two, 0)
                l_two = median_limit(two, 0)
                rows_out.append(("wide, 2 regions", t_two, l_two, m_two, None))
                shutil.rmtree(two)
            shutil.rmtree(wide)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"\nwhole-program benchmark: {layers}x{rows}x{cols} cells, median of {runs} runs")
    print(f"{'case':<22}{'keduza s':>10}{'limit s':>10}{'ratio':>8}{'vs wide':>9}{'peak MB':>9}")
    for name, t, lim, mem, wide in rows_out:
        vs = f"{t / wide:8.2f}" if wide else f"{'':>8}"
        print(f"{name:<22}{t:10.3f}{lim:10.3f}{t / lim:8.2f} {vs}{mem:9.1f}")


if __name__ == "__main__":
    main()
