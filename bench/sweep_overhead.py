#!/usr/bin/python3
"""What a recording of many tiny sweeps costs beside its samples: the 960,000 sweeps of one
sample on two channels (mV, pA) that the loader's admission (sweep_overhead_bytes in
norvane/include/norvane/data/gapfree.hpp) is measured against. Prints the server's peak resident
memory over an eval of ds<f>, above the set it rests at after a small file, whole and per sweep
of each unit group, beside the header's estimate; once from the rest and once beside the result
of the same eval (kept for zooming).

usage: /usr/bin/python3 bench/sweep_overhead.py [build/release] [--server BINARY]
                                                [--sweeps N]
       (needs voluk-server, sweeps_recording and demo_recording)
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from jobs import ROOT, Server

SWEEP_SAMPLE_BYTES = 2 + 2 + 8 + 8  # gapfree.hpp: 16-bit as read and kept, a double, a point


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
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "release"
    if server_binary is None:
        server_binary = build / "src" / "voluk-server"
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
