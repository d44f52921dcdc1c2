#!/usr/bin/python3
"""bench_analysis beside the usual NumPy / SciPy calls, on the same data, in one run.

Min-max rescale of 100 M samples to 5000 values, psd(1024) of 4 rows of 10 M samples, and a
1000-bin histogram of 100 M samples; best of several runs on each side.
Usage: /usr/bin/python3 bench/analysis.py [--build-dir DIR]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time


def ensure_peers():
    try:
        import numpy  # noqa: F401
        import scipy.signal  # noqa: F401
    except ImportError:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends",
                        "python3-numpy", "python3-scipy"], check=True)
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)


ensure_peers()
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

BIG = 100_000_000
PSD_ROWS, PSD_COLS = 4, 10_000_000
FS = 10000.0
REPEATS = 5


def best_ms(fn):
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return min(times)


def numpy_rescale(x, target=5000):
    # The usual reshape-and-reduce: full chunks as rows, the remainder as one more chunk.
    chunk = int(np.floor(2 * len(x) / target))
    full = len(x) // chunk * chunk
    blocks = x[:full].reshape(-1, chunk)
    out = np.empty(2 * blocks.shape[0])
    out[0::2] = blocks.min(axis=1)
    out[1::2] = blocks.max(axis=1)
    return out


ROOT = pathlib.Path(__file__).resolve().parent.parent


def build(build_dir):
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVOLUK_TESTS=OFF", "-DVOLUK_WEB=OFF",
                        "-DVOLUK_DIRS=measurement;abf;butterworth;iir;norvane;bench"],
                       check=True)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "bench_analysis"],
                   check=True)
    return build_dir / "bench" / "bench_analysis"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=pathlib.Path, default=ROOT / "build" / "bench-analysis")
    exe = str(build(parser.parse_args().build_dir))
    rng = np.random.default_rng(20240601)
    big = rng.standard_normal(BIG)
    rows = rng.standard_normal((PSD_ROWS, PSD_COLS))
    with tempfile.TemporaryDirectory() as tmp:
        big.tofile(os.path.join(tmp, "rescale.f64"))
        rows.tofile(os.path.join(tmp, "psd.f64"))
        run = subprocess.run([exe, "--benchmark_format=json",
                              f"--benchmark_repetitions={REPEATS}"],
                             check=True, capture_output=True, text=True,
                             env=dict(os.environ, VOLUK_BENCH_DATA=tmp))
    # Best repetition on both sides: the least disturbed run of each.
    ours = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["name"].split("/")[0]
        ours[name] = min(ours.get(name, float("inf")), b["real_time"])

    peers = {
        "BM_MinMaxRescale": best_ms(lambda: numpy_rescale(big)),
        "BM_Psd1024": best_ms(lambda: scipy.signal.welch(
            rows, fs=FS, window="boxcar", nperseg=1024, noverlap=0, axis=-1)),
        "BM_Histogram1000": best_ms(lambda: np.histogram(big, bins=1000, range=(-4.0, 4.0))),
    }
    labels = {
        "BM_MinMaxRescale": ("min-max rescale 100M -> 5000", "numpy reshape+min/max", 3.0),
        "BM_Psd1024": ("psd(1024) 4 x 10M", "scipy.signal.welch boxcar", 1.5),
        "BM_Histogram1000": ("histogram 1000 bins, 100M", "numpy.histogram", 2.0),
    }
    print(f"numpy {np.__version__}, scipy {__import__('scipy').__version__}, "
          f"{os.cpu_count()} cpus")
    print(f"{'operation':32} {'voluk ms':>10} {'peer':28} {'peer ms':>10} {'speed-up':>9} goal")
    for key, (what, peer, goal) in labels.items():
        speed = peers[key] / ours[key]
        mark = "ok" if speed >= goal else "MISSED"
        print(f"{what:32} {ours[key]:10.1f} {peer:28} {peers[key]:10.1f} {speed:8.2f}x "
              f">={goal}x {mark}")


if __name__ == "__main__":
    main()
