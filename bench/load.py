#!/usr/bin/python3
"""Loads the same 256 MiB two-channel gap-free recording with bench_load and with NumPy
(memory-map the int16 samples, de-interleave, scale to float32, widen to float64) and prints
both times and peak resident memories.

usage: /usr/bin/python3 bench/load.py [path/to/bench_load]
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

from numpy_rows import load_rows

REPEATS = 5
GOAL_SPEEDUP = 2.0
GOAL_RSS_RATIO = 6.0


def ensure_numpy():
    try:
        import numpy  # noqa: F401
    except ImportError:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "python3-numpy"],
                       check=True)
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)


def numpy_load(path):
    """The same work in NumPy; runs in its own process so its peak memory is its own."""
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        rows = load_rows(path)
        times.append(time.perf_counter() - t0)
        del rows
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": 1e3 * sum(times) / len(times), "peak_rss_bytes": peak}))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--numpy":
        numpy_load(sys.argv[2])
        return
    ensure_numpy()
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/bench_load"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "load.abf")
        subprocess.run([binary, "--write", path], check=True)
        out = subprocess.run([binary, "--file", path, "--benchmark_format=json"], check=True,
                             capture_output=True, text=True).stdout
        # The JSON report is followed by the memory lines.
        report, _, tail = out.rpartition("}")
        ours_ms = next(b["real_time"] for b in json.loads(report + "}")["benchmarks"]
                       if b["name"].startswith("BM_LoadRecording"))
        extra = dict(line.split() for line in tail.strip().splitlines())
        ours_rss = int(extra["peak_rss_bytes"])
        file_bytes = int(extra["file_bytes"])
        theirs = json.loads(subprocess.run(["/usr/bin/python3", __file__, "--numpy", path],
                                           check=True, capture_output=True, text=True).stdout)

    speedup = theirs["ms"] / ours_ms
    ratio = ours_rss / file_bytes
    mib = 1 << 20
    print(f"file: {file_bytes / mib:.1f} MiB, 2 channels (mV, pA), gap-free")
    print(f"{'':12}{'time ms':>10}{'peak RSS MiB':>15}{'RSS / file':>12}")
    print(f"{'bench_load':12}{ours_ms:10.1f}{ours_rss / mib:15.1f}{ratio:12.2f}")
    print(f"{'NumPy':12}{theirs['ms']:10.1f}{theirs['peak_rss_bytes'] / mib:15.1f}"
          f"{theirs['peak_rss_bytes'] / file_bytes:12.2f}")
    print(f"speed-up over NumPy: {speedup:.2f}x (goal >= {GOAL_SPEEDUP}x): "
          f"{'met' if speedup >= GOAL_SPEEDUP else 'NOT met'}")
    print(f"peak RSS / file size: {ratio:.2f} (goal <= {GOAL_RSS_RATIO}): "
          f"{'met' if ratio <= GOAL_RSS_RATIO else 'NOT met'}")


if __name__ == "__main__":
    main()
