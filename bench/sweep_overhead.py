#!/usr/bin/python3
"""What a recording of many tiny sweeps costs beside its samples: the 960,000 sweeps of one
sample on two channels (mV, pA) that the loader's admission (sweep_overhead_bytes in
norvane/include/norvane/data/gapfree.hpp) is measured against. Prints the server's peak resident
memory over an eval of ds<f>, above the set it rests at after a small file, whole and per sweep
of each unit group, beside the header's estimate; once from the rest and once beside the result
of the same eval (kept for zooming).

With --table it measures instead the peak of ds<f> from the rest over a table of channel
counts and sweep lengths, each file small enough to peak at a few hundred MiB at most, and
prints one line per file (channels, sweeps, samples per sweep, file bytes, the largest peak in
bytes of three evals, and the least of them): the
figures that the estimate's test (norvane/tests/sweeps_cost_test.cpp) compares with.

usage: /usr/bin/python3 bench/sweep_overhead.py [build/release] [--server BINARY]
                                                [--sweeps N | --table]
       (needs voluk-server, sweeps_recording and demo_recording)
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from jobs import ROOT, Server

SWEEP_SAMPLE_BYTES = 2 + 2 + 8 + 8  # 16-bit as read and kept, a double, a point

# (channels, samples per sweep, sweeps): from one-sample sweeps to sweeps of 671,000 samples,
# on 1, 2, 4 and 16 channels (alternately mV and pA).
TABLE = [
    (1, 1, 100000), (2, 1, 100000), (4, 1, 50000), (16, 1, 20000),
    (1, 10, 100000), (2, 10, 50000), (4, 10, 30000), (16, 10, 10000),
    (1, 100, 40000), (2, 100, 20000), (4, 100, 10000), (16, 100, 3000),
    (1, 1000, 8000), (2, 1000, 4000), (4, 1000, 2000), (16, 1000, 500),
    (1, 5000, 1600), (2, 5000, 800), (4, 5000, 400), (16, 5000, 100),
    (1, 20000, 400), (2, 20000, 200), (4, 20000, 100), (16, 20000, 25),
    (1, 671000, 12), (2, 671000, 6), (4, 671000, 3), (16, 671000, 2),
]


def peak_of(server, small, path):
    """The peak resident memory of ds<path> above the set the server rests at after ds<small>."""
    server.eval(f"ds<{small}>")
    time.sleep(0.5)
    resting = server.status("VmRSS")
    server.reset_peak()
    server.eval(f"ds<{path}>")
    return server.status("VmHWM") - resting


def table(build, server_binary):
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "small.abf")
        subprocess.run([str(build / "tools" / "demo_recording"), small], check=True)
        server = Server(str(server_binary), tmp)
        try:
            print("# channels sweeps samples_per_sweep file_bytes peak_bytes  # least of three")
            for channels, samples, sweeps in TABLE:
                path = os.path.join(tmp, "sweeps.abf")
                subprocess.run([str(build / "bench" / "sweeps_recording"), path, str(sweeps),
                                str(samples), str(channels)], check=True)
                # The largest of three: the peak varies by up to a fifth between runs (how
                # much the worker threads' heaps hold), and admission must cover the worst.
                peaks = [peak_of(server, small, path) for _ in range(3)]
                print(f"{channels} {sweeps} {samples} {os.path.getsize(path)} {max(peaks)}"
                      f"  # least {min(peaks)}", flush=True)
                os.remove(path)
        finally:
            server.stop()


def main():
    args = sys.argv[1:]
    server_binary = None
    sweeps = 960000
    if "--server" in args:
        server_binary = pathlib.Path(args[args.index("--server") + 1])
        del args[args.index("--server"):args.index("--server") + 2]
    if "--sweeps" in args:
        sweeps = int(args[args.index("--sweeps") + 1])
        del args[args.index("--sweeps"):args.index("--sweeps") + 2]
    as_table = "--table" in args
    if as_table:
        args.remove("--table")
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "release"
    if server_binary is None:
        server_binary = build / "src" / "voluk-server"
    if as_table:
        table(build, server_binary)
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tiny_sweeps.abf")
        small = os.path.join(tmp, "small.abf")
        subprocess.run([str(build / "bench" / "sweeps_recording"), path, str(sweeps), "1"],
                       check=True)
        subprocess.run([str(build / "tools" / "demo_recording"), small], check=True)
        file_bytes = os.path.getsize(path)
        server = Server(str(server_binary), tmp)
        try:
            server.eval(f"ds<{small}>")
            time.sleep(0.5)
            resting = server.status("VmRSS")
            server.reset_peak()
            t0 = time.perf_counter()
            server.eval(f"ds<{path}>")
            ms = 1e3 * (time.perf_counter() - t0)
            first = server.status("VmHWM") - resting
            server.reset_peak()
            server.eval(f"ds<{path}>")
            beside = server.status("VmHWM") - resting
        finally:
            server.stop()

    samples = 2 * sweeps
    sets = 2
    mib = 1 << 20
    print(f"file: {file_bytes / mib:.2f} MiB, {sweeps:,} sweeps of 1 sample on 2 channels "
          f"(mV, pA), server resting at {resting / mib:.0f} MiB after a small file")
    print(f"first eval: {ms:.0f} ms")
    for name, peak in (("ds<f> from the rest", first), ("ds<f> beside its result", beside)):
        per_sweep = (peak - samples * SWEEP_SAMPLE_BYTES) / (sweeps * sets)
        print(f"{name:26} peak above rest {peak / mib:8.1f} MiB, {peak / sweeps:6.0f} B per sweep,"
              f" {per_sweep:6.0f} B per sweep of a group beside the samples")


if __name__ == "__main__":
    main()
