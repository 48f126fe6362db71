#!/usr/bin/env python3
"""Whole-program benchmark: generates models in a temporary folder, runs the
built keduza on them with replies from a file, and compares the medians with
the machine's limit (reading the inputs once and writing the report once).
The cases of one framing are run in turn, so that the machine's drift falls
on all of them alike.

A compact case (framing 1) compares a full-grid file with its compact twin,
whose boundary terms are lists of cells.

usage: bench/run_bench.py [path/to/keduza] [--runs N] [--quick] [--compact-only]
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
compact_only = "--compact-only" in sys.argv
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


def peak_rss(cmd, cwd, stdin=None):
    """Peak RSS in MB of a single run, measured by a fresh python child
    (standard input from the file `stdin`, or none)."""
    source = f"open({stdin!r},'rb')" if stdin else "subprocess.DEVNULL"
    code = (
        "import resource,subprocess,sys;"
        f"subprocess.run({cmd!r},cwd={cwd!r},stdin={source},stdout=subprocess.DEVNULL);"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    return int(out.stdout.strip()) / 1024.0


def generate(folder, regions, steps, framing, *flags):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(
        [gen, folder, "--layers", str(layers), "--rows", str(rows), "--cols", str(cols),
         "--regions", str(regions), "--periods", "1", "--steps", str(steps),
         "--period", "1", "--step", str((steps + 1) // 2), "--framings", str(framing), *flags],
        check=True)
    os.sync()  # no writeback of the new files during the timed runs


def keduza_once(folder, framing, fresh):
    """One timed run of keduza: replacing the report of the run before, or
    (fresh) writing a new one (the old report is removed outside the timing)."""
    if fresh:
        os.remove(os.path.join(folder, f"report{framing}.txt"))
        os.sync()
    return timed([keduza], folder, stdin=os.path.join(folder, f"replies{framing}.txt"))


def limit_once(folder, framing, fresh):
    """The limit as one shell command line: read the inputs once, write the
    report's bytes once. Like keduza, `> copy` replaces the copy of the run
    before (truncating it), or (fresh) makes a new file."""
    copy = os.path.join(folder, "copy.txt")
    if fresh:
        os.remove(copy)
        os.sync()
    command = f"cat budget{framing}.bin zones.txt > /dev/null; cat report{framing}.txt > copy.txt"
    return timed(["sh", "-c", command], folder)


def measure(cases, framing):
    """Medians of every case, the runs of the cases taken in turn, so that the
    machine's drift falls on all of them alike. `framing` is the stem of the
    files' names: the framing code, then "c" for a compact file."""
    for folder, _ in cases:
        keduza_once(folder, framing, False)  # warm-up: caches settle after the generator
        shutil.copyfile(os.path.join(folder, f"report{framing}.txt"), os.path.join(folder, "copy.txt"))
    os.sync()
    times = {(folder, what): [] for folder, _ in cases for what in ("replace", "new", "lreplace", "lnew")}
    for fresh in (False, True):
        key = "new" if fresh else "replace"
        for _ in range(runs):
            for folder, _ in cases:
                times[(folder, key)].append(keduza_once(folder, framing, fresh))
                times[(folder, "l" + key)].append(limit_once(folder, framing, fresh))
    rows = []
    for folder, name in cases:
        med = {k: statistics.median(times[(folder, k)]) for k in ("replace", "new", "lreplace", "lnew")}
        rows.append({"case": name, "replace": (med["replace"], med["lreplace"]),
                     "new": (med["new"], med["lnew"]),
                     "peak": peak_rss([keduza], folder, os.path.join(folder, f"replies{framing}.txt"))})
        os.remove(os.path.join(folder, "copy.txt"))
    return rows


def series(folder, framing):
    """The time series: every step of the long case, the budgets and flows as
    CSV. Its limit reads the budget file once and copies the CSV files once."""
    run = [keduza, "-q", "--steps", "all", "--csv=b.csv", "--flows-csv=f.csv",
           "zones.txt", f"budget{framing}.bin"]
    limit = ["sh", "-c", f"cat budget{framing}.bin zones.txt > /dev/null; "
             "cat b.csv > c1.csv; cat f.csv > c2.csv"]
    timed(run, folder)  # warm-up, and the files the limit copies
    timed(limit, folder)
    t, lim = [], []
    for _ in range(runs):
        t.append(timed(run, folder))
        lim.append(timed(limit, folder))
    steps_peak = {}
    for steps in ("1:1", "all"):
        steps_peak[steps] = peak_rss([keduza, "-q", "--steps", steps, "--csv=b.csv", "--flows-csv=f.csv",
                                      "zones.txt", f"budget{framing}.bin"], folder)
    sizes = sum(os.path.getsize(os.path.join(folder, f)) for f in ("b.csv", "f.csv")) / 1e6
    # The page of every step: what rendering it adds to a run that only accounts the steps.
    page = [keduza, "-q", "--steps", "all", "--html=p.html", "zones.txt", f"budget{framing}.bin"]
    bare = [keduza, "-q", "--steps", "all", "--flows-csv=/dev/null", "zones.txt",
            f"budget{framing}.bin"]
    timed(page, folder)
    tp, tb = [], []
    for _ in range(runs):
        tp.append(timed(page, folder))
        tb.append(timed(bare, folder))
    page_out = (statistics.median(tp), statistics.median(tb),
                os.path.getsize(os.path.join(folder, "p.html")) / 1e6)
    return statistics.median(t), statistics.median(lim), steps_peak, sizes, page_out


def ensemble(root, count=100):
    """Many small runs: `count` budget files of 10,000 cells and 10 steps, the
    budget table of all of them from one process, from one process per file,
    and the limit (reading every file once and writing the table once)."""
    model = os.path.join(root, "ensemble")
    os.makedirs(model, exist_ok=True)
    subprocess.run([gen, model, "--layers", "1", "--rows", "100", "--cols", "100", "--regions",
                    "25", "--periods", "1", "--steps", "10", "--framings", "0"], check=True)
    files = []
    for n in range(count):
        files.append(f"run{n:03d}.bin")
        shutil.copyfile(os.path.join(model, "budget0.bin"), os.path.join(model, files[-1]))
    one = [keduza, "-q", "--steps", "all", "--csv=all.csv", "zones.txt", *files]
    each = ["sh", "-c", "for f in run*.bin; do " + keduza +
            " -q --steps all --csv=one.csv zones.txt $f || exit 1; done"]
    limit = ["sh", "-c", "for f in run*.bin; do dd if=$f of=/dev/null bs=1M status=none; done; "
             "dd if=all.csv of=copy.csv bs=1M status=none"]
    timed(one, model)
    t1, te, tl = [], [], []
    for _ in range(runs):
        t1.append(timed(one, model))
        te.append(timed(each, model))
        tl.append(timed(limit, model))
    peaks = {}
    for n in (10, count):
        peaks[n] = peak_rss([keduza, "-q", "--steps", "all", "--csv=all.csv", "zones.txt", *files[:n]],
                            model)
    shutil.rmtree(model)
    return statistics.median(t1), statistics.median(te), statistics.median(tl), peaks


def main():
    if not os.access(keduza, os.X_OK) or not os.access(gen, os.X_OK):
        sys.exit(f"build keduza and keduza_gen first ({keduza})")
    root = tempfile.mkdtemp(prefix="keduza-bench-")
    rows_out = []
    series_out = None
    ensemble_out = None
    try:
        ensemble_out = ensemble(root)
        for framing in () if compact_only else (0, 1, 2):
            wide = os.path.join(root, f"wide{framing}")
            generate(wide, 250, 1, framing)
            long_ = os.path.join(root, f"long{framing}")
            generate(long_, 250, 30, framing)
            cases = [(wide, f"wide, framing {framing}"), (long_, f"long, framing {framing}")]
            if framing == 0:
                two = os.path.join(root, "two0")
                generate(two, 2, 1, 0)
                cases.append((two, "wide, 2 regions"))
            w, l, *rest = measure(cases, framing)
            l["wide"] = w
            rows_out += [w, l] + rest
            if framing == 0:
                series_out = series(long_, framing)
            for folder, _ in cases:
                shutil.rmtree(folder)
        # Compact: the same model as a full-grid file and as its compact twin.
        full = os.path.join(root, "full1")
        generate(full, 250, 30, 1)
        compact = os.path.join(root, "compact1")
        generate(compact, 250, 30, 1, "--compact")
        for name in ("budget1c.bin", "replies1c.txt"):
            os.replace(os.path.join(compact, name), os.path.join(compact, name.replace("1c", "1")))
        with open(os.path.join(compact, "replies1.txt"), "r+b") as f:
            replies = f.read().replace(b"1c.", b"1.")
            f.seek(0)
            f.truncate()
            f.write(replies)
        f, c = measure([(full, "long, full grid"), (compact, "long, compact")], 1)
        c["wide"] = f
        rows_out += [f, c]
        for folder in (full, compact):
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"\nwhole-program benchmark: {layers}x{rows}x{cols} cells, median of {runs} runs, seconds")
    print("replacing: keduza replaces its report, the limit's `> copy` its copy;")
    print("new file: both write a new file; vs wide: the case before (compact: vs full grid)")
    print(f"{'case':<20}{'replacing: keduza':>19}{'limit':>7}{'ratio':>7}"
          f"{'new file: keduza':>18}{'limit':>7}{'ratio':>7}{'vs wide':>9}{'peak MB':>9}")
    for r in rows_out:
        (t, lim), (tn, limn) = r["replace"], r["new"]
        vs = f"{t / r['wide']['replace'][0]:9.2f}" if r.get("wide") else f"{'':>9}"
        print(f"{r['case']:<20}{t:19.3f}{lim:7.3f}{t / lim:7.2f}"
              f"{tn:18.3f}{limn:7.3f}{tn / limn:7.2f}{vs}{r['peak']:9.1f}")
    if series_out:
        t, lim, peak, mb, (tp, tb, page_mb) = series_out
        print(f"\ntime series (long, framing 0, --steps all --csv --flows-csv, {mb:.0f} MB of CSV):")
        print(f"keduza {t:.3f} s, limit {lim:.3f} s, ratio {t / lim:.2f}; "
              f"peak MB one step {peak['1:1']:.1f}, all steps {peak['all']:.1f}")
        print(f"page of every step (--html, {page_mb:.1f} MB): {tp:.3f} s against {tb:.3f} s "
              f"without it")
    if ensemble_out:
        t1, te, tl, peaks = ensemble_out
        print("\nmany runs (100 budget files of 10,000 cells and 10 steps, --steps all --csv):")
        print(f"one process {t1:.3f} s, a process per file {te:.3f} s, limit {tl:.3f} s; "
              f"ratio {t1 / tl:.2f} (goal 1.2); peak MB 10 files {peaks[10]:.1f}, "
              f"100 files {peaks[100]:.1f}")


if __name__ == "__main__":
    main()
