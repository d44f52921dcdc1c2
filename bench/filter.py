#!/usr/bin/python3
"""Butterworth cascade throughput: bench_filter (iir) beside SciPy's sosfilt, same design.

A 4th-order low-pass (fs 20 kHz, fc 1 kHz) over 10 million samples, in samples per second,
median of several runs each. Usage: bench/filter.py [--build-dir DIR] [--repetitions N]
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SAMPLES = 10_000_000
FS, FC, ORDER = 20000.0, 1000.0, 4


def ensure_scipy():
    try:
        import scipy.signal  # noqa: F401
        return
    except ImportError:
        pass
    print("python3-scipy is missing; installing it with apt-get", file=sys.stderr)
    cmd = ["apt-get", "install", "-y", "--no-install-recommends", "python3-scipy"]
    if os.geteuid() != 0 and shutil.which("sudo"):
        cmd = ["sudo"] + cmd
    subprocess.run(cmd, check=True)
    os.execv(sys.executable, [sys.executable] + sys.argv)


def build(build_dir):
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVOLUK_TESTS=OFF", "-DVOLUK_WEB=OFF",
                        "-DVOLUK_DIRS=measurement;butterworth;iir;bench"], check=True)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "bench_filter"], check=True)
    return build_dir / "bench" / "bench_filter"


def run_iir(binary, repetitions):
    out = subprocess.run([str(binary), "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}"],
                         check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return statistics.median(b["items_per_second"] for b in runs)


def run_scipy(repetitions):
    import numpy as np
    from scipy import signal
    sos = signal.butter(ORDER, FC, btype="low", fs=FS, output="sos")
    t = np.arange(SAMPLES) / FS
    rng = np.random.default_rng(1)
    x = (np.sin(2 * np.pi * 50 * t) + 0.5 * np.sin(2 * np.pi * 3000 * t)
         + 0.1 * (rng.random(SAMPLES) - 0.5))
    signal.sosfilt(sos, x)  # warm-up
    rates = []
    for _ in range(repetitions):
        start = time.perf_counter()
        y = signal.sosfilt(sos, x)
        rates.append(SAMPLES / (time.perf_counter() - start))
        del y
    return statistics.median(rates)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=pathlib.Path, default=ROOT / "build" / "bench")
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    ensure_scipy()
    import scipy
    binary = build(args.build_dir.resolve())
    ours = run_iir(binary, args.repetitions)
    theirs = run_scipy(args.repetitions)
    print(f"order-{ORDER} Butterworth low-pass, {SAMPLES:,} samples, median of "
          f"{args.repetitions} runs")
    print(f"  iir filter_process     {ours / 1e6:8.1f} M samples/s")
    print(f"  scipy {scipy.__version__:<8} sosfilt {theirs / 1e6:8.1f} M samples/s")
    print(f"  ratio                  {ours / theirs:8.2f}x (goal 1.50x)")


if __name__ == "__main__":
    main()
