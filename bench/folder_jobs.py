#!/usr/bin/python3
"""ds<folder> over folders of 50, 100 and 200 two-group gap-free recordings of 1.2 MiB each,
through the real voluk-server bridge, beside the NumPy script that reads the same files in path
order, stacks their rows group by group and computes each row's statistics and extremes.
With --before, a second server binary (the build to compare with) runs the same jobs in the
same run, its runs interleaved with the others'. Prints each median time, the speed-up over the
script and the peak resident memories (see folder_jobs).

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
    """One run of the user's script, in its own process so that its peak memory is its own."""
    import numpy as np

    t0 = time.perf_counter()
    parts = [load_rows(p) for p in sorted(glob.glob(os.path.join(folder, "*.abf")))]
    # The recordings' rows are (mV, pA): the current group comes first, as in the answer.
    currents = np.vstack([p[1] for p in parts])
    voltages = np.vstack([p[0] for p in parts])
    del parts
    row_summary(currents)
    row_summary(voltages)
    ms = 1e3 * (time.perf_counter() - t0)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": ms, "peak_rss_bytes": peak}))


def timed_eval(server, expr):
    t0 = time.perf_counter()
    server.eval(expr)
    return 1e3 * (time.perf_counter() - t0)


def folder_jobs(servers, folder, data_home):
    """Each server and the script on one folder, their runs interleaved so that the load of a
    shared machine falls on all alike. Per server: median ms, the peak RSS of its first eval in a
    fresh process, and the peak RSS of the repeated evals whole and above the resting set (which
    holds the previous result, kept for zooming). For the script: median ms and peak RSS."""
    expr = f"ds<{folder}>"
    running = {name: Server(str(binary), data_home) for name, binary in servers}
    try:
        fresh, resting = {}, {}
        for name, server in running.items():
            server.eval(expr)
            fresh[name] = server.status("VmHWM")
            resting[name] = server.status("VmRSS")
            server.reset_peak()
        times = {name: [] for name in running}
        script_runs = []
        for _ in range(REPEATS):
            for name, server in running.items():
                times[name].append(timed_eval(server, expr))
            script_runs.append(json.loads(subprocess.run(
                ["/usr/bin/python3", __file__, "--script", folder], check=True,
                capture_output=True, text=True).stdout))
        ours = {}
        for name, server in running.items():
            peak = server.status("VmHWM")
            ours[name] = (statistics.median(times[name]), fresh[name], peak, peak - resting[name])
    finally:
        for server in running.values():
            server.stop()
    script = (statistics.median(r["ms"] for r in script_runs),
              max(r["peak_rss_bytes"] for r in script_runs))
    return ours, script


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
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in COUNTS:
            folder = os.path.join(tmp, f"folder{n}")
            subprocess.run([str(build / "bench" / "bench_folder_recordings"), folder, str(n)],
                           check=True)
            file_bytes = os.path.getsize(os.path.join(folder, "rec0000.abf"))
            results.append(folder_jobs(servers, folder, tmp))

    mib = 1 << 20
    print(f"files: {file_bytes / mib:.2f} MiB each, 2 channels (mV, pA), gap-free; median of "
          f"{REPEATS}, runs interleaved; load average {os.getloadavg()[0]:.1f}")
    print("peak RSS MiB: 'fresh' the first eval of a new server, 'whole' and 'own' the repeated"
          " evals, whole and above the resting set that holds the previous result")
    print(f"{'files':>6}{'server':>8}{'voluk ms':>10}{'script ms':>11}{'speed-up':>10}"
          f"{'fresh':>8}{'whole':>8}{'own':>8}{'script':>8}")
    met = True
    for n, (ours, (script_ms, script_rss)) in zip(COUNTS, results):
        for name, _ in servers:
            ms, fresh, whole, own = ours[name]
            speedup = script_ms / ms
            if name == "after":
                met &= speedup >= GOAL_SPEEDUP and fresh <= script_rss
            print(f"{n:6}{name:>8}{ms:10.1f}{script_ms:11.1f}{speedup:9.2f}x{fresh / mib:8.0f}"
                  f"{whole / mib:8.0f}{own / mib:8.0f}{script_rss / mib:8.0f}")
    print(f"goals: ds<folder> >= {GOAL_SPEEDUP}x the script and the fresh peak RSS no higher than "
          f"the script's, at {', '.join(map(str, COUNTS))} files: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
