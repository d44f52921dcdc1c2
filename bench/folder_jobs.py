#!/usr/bin/python3
"""ds<folder> over folders of 50, 100 and 200 two-group gap-free recordings of 1.2 MiB each,
through the real voluk-server bridge, beside the NumPy script that reads the same files in path
order, stacks their rows group by group and computes each row's statistics and extremes.
With --before, a second server binary (the build to compare with) runs the same jobs in the
same run. Prints each time, the speed-up over the script and the peak resident memory: whole
("RSS"), and above the set the server rests at with the previous result kept ("own").

usage: /usr/bin/python3 bench/folder_jobs.py [build/release] [--before path/to/voluk-server]
"""
import glob
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from jobs import Server, row_summary
from numpy_rows import load_rows

REPEATS = 5
COUNTS = (50, 100, 200)
GOAL_SPEEDUP = 3.0
ROOT = pathlib.Path(__file__).resolve().parent.parent


def script_job(folder):
    """The user's script, in its own process so that its peak memory is its own."""
    import numpy as np

    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        parts = [load_rows(p) for p in sorted(glob.glob(os.path.join(folder, "*.abf")))]
        # The recordings' rows are (mV, pA): the current group comes first, as in the answer.
        currents = np.vstack([p[1] for p in parts])
        voltages = np.vstack([p[0] for p in parts])
        del parts
        row_summary(currents)
        row_summary(voltages)
        times.append(time.perf_counter() - t0)
        del currents, voltages
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": 1e3 * statistics.median(times), "peak_rss_bytes": peak}))


def server_jobs(binary, folders, data_home):
    """(median ms, peak RSS, peak above resting) of ds<folder> per folder, on one server."""
    server = Server(str(binary), data_home)
    try:
        out = []
        for folder in folders:
            expr = f"ds<{folder}>"
            server.eval(expr)  # the first run faults in the code and the page cache
            resting = server.status("VmRSS")
            server.reset_peak()
            times = []
            for _ in range(REPEATS):
                t0 = time.perf_counter()
                server.eval(expr)
                times.append(time.perf_counter() - t0)
            peak = server.status("VmHWM")
            out.append((1e3 * statistics.median(times), peak, peak - resting))
        return out
    finally:
        server.stop()


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--script":
        script_job(args[1])
        return
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = pathlib.Path(args[i + 1])
        del args[i:i + 2]
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "release"
    after = build / "src" / "voluk-server"
    servers = ([("before", before)] if before else []) + [("after", after)]
    with tempfile.TemporaryDirectory() as tmp:
        folders = []
        for n in COUNTS:
            folder = os.path.join(tmp, f"folder{n}")
            subprocess.run([str(build / "bench" / "bench_folder_recordings"), folder, str(n)],
                           check=True)
            folders.append(folder)
        file_bytes = os.path.getsize(os.path.join(folders[0], "rec0000.abf"))
        ours = {name: server_jobs(binary, folders, tmp) for name, binary in servers}
        theirs = [json.loads(subprocess.run(["/usr/bin/python3", __file__, "--script", f],
                                            check=True, capture_output=True, text=True).stdout)
                  for f in folders]

    mib = 1 << 20
    print(f"files: {file_bytes / mib:.2f} MiB each, 2 channels (mV, pA), gap-free; median of "
          f"{REPEATS}; load average {os.getloadavg()[0]:.1f}")
    print(f"{'files':>6}{'server':>8}{'voluk ms':>10}{'script ms':>11}{'speed-up':>10}"
          f"{'RSS MiB':>9}{'own MiB':>9}{'script MiB':>12}")
    met = True
    for i, n in enumerate(COUNTS):
        for name, _ in servers:
            ms, rss, own = ours[name][i]
            their = theirs[i]
            speedup = their["ms"] / ms
            if name == "after":
                met &= speedup >= GOAL_SPEEDUP and rss <= their["peak_rss_bytes"]
            print(f"{n:6}{name:>8}{ms:10.1f}{their['ms']:11.1f}{speedup:9.2f}x{rss / mib:9.0f}"
                  f"{own / mib:9.0f}{their['peak_rss_bytes'] / mib:12.0f}")
    print(f"goals: ds<folder> >= {GOAL_SPEEDUP}x the script and peak RSS no higher than the "
          f"script's, at {', '.join(map(str, COUNTS))} files: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
