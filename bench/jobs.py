#!/usr/bin/python3
"""The three jobs of a large recording through the real voluk-server bridge, beside the
NumPy/SciPy script that does the same work, and the floor: first-touching the recording's
float64 output (1 GiB for 256 MiB of samples) in huge pages. Prints each ratio and the
server's peak resident memory per job against the file's size: whole ("RSS"), and above the
resident set it rests at with the previous result kept for zooming ("own").

The episodic recording of 2,000 sweeps (bench/sweeps_recording) follows: its three jobs, a zoom
and restore_zoom after its eval, and the resident set once a small file is evaluated after it.

usage: /usr/bin/python3 bench/jobs.py [build/release] [--sweeps] [--server BINARY]
       (needs voluk-server, bench_load, sweeps_recording and demo_recording; --sweeps runs only
       the episodic part, --server measures another build's server)
"""
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from numpy_rows import load_rows, load_sweeps

REPEATS = int(os.environ.get("JOBS_REPEATS", "5"))  # fewer for a quick look on a busy machine
GOAL_SPEEDUP = 3.0
GOAL_FLOOR_RATIO = 2.0
GOAL_RSS_RATIO = 5.0
GOAL_ZOOM_RATIO = 3.0
ROOT = pathlib.Path(__file__).resolve().parent.parent

# (name, expression after ds<path>, the NumPy/SciPy job of the same name)
JOBS = [("ds<f>", "", "stats"),
        ("ds<f> | filter(4, 10000, 1000)", " | filter(4, 10000, 1000)", "filter"),
        ("ds<f> | only(V) | psd(1024)", " | only(V) | psd(1024)", "psd")]


def row_summary(rows):
    """Mean, sample std and min-max of each row: the statistics table and the chart's extremes."""
    return [(r.mean(), r.std(ddof=1), r.min(), r.max()) for r in rows]


# The episodic recording (bench/sweeps_recording.hpp): the same three kinds of work per sweep,
# then a zoom to a window of it after the eval, and the restored first chart.
SWEEP_JOBS = [("ds<f>", "", "stats"),
              ("ds<f> | roi(0.1, 0.5)", " | roi(0.1, 0.5)", "roi"),
              ("ds<f> | filter(4, 10000, 1000)", " | filter(4, 10000, 1000)", "filter")]
ZOOM_WINDOW = (10.0, 20.0)  # per cent of the sweep
ZOOM_ARGS = {"zoomInfo": {"zoom": {"start": ZOOM_WINDOW[0], "end": ZOOM_WINDOW[1]},
                          "in_percentage": True}}


def sweep_summary(sweeps):
    """Per sweep and channel: mean, sample std and min-max of its samples (sweeps × samples)."""
    return (sweeps.mean(axis=1), sweeps.std(axis=1, ddof=1), sweeps.min(axis=1),
            sweeps.max(axis=1))


def sweeps_script_job(kind, path):
    """The episodic jobs as a user's script runs them, in its own process. "zoom" is the
    statistics of the zoom window of every sweep, read from the file afresh."""
    from scipy import signal

    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        channels = load_sweeps(path)
        if kind == "stats":
            [sweep_summary(c) for c in channels]
        elif kind == "roi":
            [sweep_summary(c[:, 1000:5000]) for c in channels]
        elif kind == "zoom":
            n = channels[0].shape[1]
            a, b = int(n * ZOOM_WINDOW[0] / 100), int(n * ZOOM_WINDOW[1] / 100)
            [sweep_summary(c[:, a:b]) for c in channels]
        else:
            sos = signal.butter(4, 1000, fs=10000, output="sos")
            [sweep_summary(signal.sosfilt(sos, c, axis=1)) for c in channels]
        times.append(time.perf_counter() - t0)
        del channels
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": 1e3 * statistics.median(times), "peak_rss_bytes": peak}))


def script_job(kind, path):
    """One job as a user's script runs it; in its own process, so its memory is its own."""
    import numpy as np
    from scipy import signal

    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        rows = load_rows(path)
        if kind == "stats":
            row_summary(rows)
        elif kind == "filter":
            sos = signal.butter(4, 1000, fs=10000, output="sos")
            filtered = [signal.sosfilt(sos, r) for r in rows]
            row_summary(filtered)
            del filtered
        else:
            # Segments that do not overlap, as psd(1024) takes them (SciPy's default is half).
            signal.welch(rows[0], fs=10000, window="boxcar", nperseg=1024, noverlap=0)
        times.append(time.perf_counter() - t0)
        del rows
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": 1e3 * statistics.median(times), "peak_rss_bytes": peak}))


def floor_job(path):
    """First touch of the float64 output of the whole recording in huge pages (NumPy advises
    its large arrays for them)."""
    import numpy as np

    values = (os.path.getsize(path) - 512) // 2
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        a = np.empty(values, dtype=np.float64)
        a.fill(1.0)
        times.append(time.perf_counter() - t0)
        del a
    print(json.dumps({"ms": 1e3 * statistics.median(times)}))


def in_own_process(*args):
    out = subprocess.run(["/usr/bin/python3", __file__, *args], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


class Server:
    """voluk-server with its own data folder; its URL line gives the port and the token."""

    def __init__(self, binary, data_home):
        env = dict(os.environ, XDG_DATA_HOME=data_home)
        self.proc = subprocess.Popen([binary], stdout=subprocess.PIPE, env=env, text=True)
        line = self.proc.stdout.readline().strip()
        prefix = "Voluk at http://127.0.0.1:"
        if not line.startswith(prefix):
            raise RuntimeError(f"unexpected first line: {line!r}")
        port, _, query = line[len(prefix):].partition("/?token=")
        self.port = int(port)
        self.token = query
        self.buffer = memoryview(bytearray(1 << 24))

    def eval(self, expr):
        return self.call("eval", {"expr": expr})

    def call(self, command, args):
        """The command's answer; only its first 200 bytes are kept."""
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/ipc/{command}", data=json.dumps(args).encode(),
            headers={"X-Voluk-Token": self.token, "Content-Type": "application/json"},
            method="POST")
        with urllib.request.urlopen(req, timeout=600) as res:
            if res.status != 200:
                raise RuntimeError(res.read(200))
            # Read as a browser streams it: http.client's read() of a chunked body of 760 MB
            # takes seconds of its own, readinto() into one reused buffer does not.
            size = 0
            head = b""
            while True:
                n = res.readinto(self.buffer)
                if not n:
                    return head
                if size < 200:
                    head += bytes(self.buffer[:min(n, 200 - size)])
                size += n

    def reset_peak(self):
        # Writing 5 to clear_refs resets the peak resident set of the process.
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--script":
        script_job(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--sweeps-script":
        sweeps_script_job(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--floor":
        floor_job(sys.argv[2])
        return
    args = sys.argv[1:]
    only_sweeps = "--sweeps" in args
    server_binary = None
    if "--server" in args:  # another build's server, measured with this build's tools
        server_binary = pathlib.Path(args[args.index("--server") + 1])
        del args[args.index("--server"):args.index("--server") + 2]
    args = [a for a in args if a != "--sweeps"]
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "release"
    if server_binary is None:
        server_binary = build / "src" / "voluk-server"
    if not server_binary.exists():
        server_binary = next(build.rglob("voluk-server"))
    if only_sweeps:
        return sweeps_section(build, server_binary)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "jobs.abf")
        subprocess.run([str(build / "bench" / "bench_load"), "--write", path], check=True)
        file_bytes = os.path.getsize(path)
        server = Server(str(server_binary), tmp)
        try:
            ours = []
            for name, tail, _ in JOBS:
                expr = f"ds<{path}>{tail}"
                server.eval(expr)  # the first run faults in the code and the page cache
                # The server keeps the last result for zooming while it evaluates the next one:
                # the peak is given whole and above that resting set (the job's own memory).
                resting = server.status("VmRSS")
                server.reset_peak()
                times = []
                for _ in range(REPEATS):
                    t0 = time.perf_counter()
                    server.eval(expr)
                    times.append(time.perf_counter() - t0)
                peak = server.status("VmHWM")
                ours.append((1e3 * statistics.median(times), peak, peak - resting))
        finally:
            server.stop()
        theirs = [in_own_process("--script", kind, path) for _, _, kind in JOBS]
        floor = in_own_process("--floor", path)["ms"]

    mib = 1 << 20
    print(f"file: {file_bytes / mib:.1f} MiB, 2 channels (mV, pA), gap-free; "
          f"median of {REPEATS}; load average {os.getloadavg()[0]:.1f}")
    print(f"floor (first touch of the float64 output in huge pages): {floor:.1f} ms")
    print(f"{'job':34}{'voluk ms':>10}{'script ms':>11}{'speed-up':>10}"
          f"{'RSS/file':>10}{'own/file':>10}{'script RSS/file':>17}")
    met = True
    for (name, _, _), (ms, rss, own), their in zip(JOBS, ours, theirs):
        speedup = their["ms"] / ms
        met &= speedup >= GOAL_SPEEDUP and own / file_bytes <= GOAL_RSS_RATIO
        print(f"{name:34}{ms:10.1f}{their['ms']:11.1f}{speedup:9.2f}x{rss / file_bytes:10.2f}"
              f"{own / file_bytes:10.2f}{their['peak_rss_bytes'] / file_bytes:17.2f}")
    floor_ratio = ours[0][0] / floor
    met &= floor_ratio <= GOAL_FLOOR_RATIO
    print(f"ds<f> / floor: {floor_ratio:.2f}x (goal <= {GOAL_FLOOR_RATIO}x)")
    print(f"goals: each job >= {GOAL_SPEEDUP}x the script, ds<f> within {GOAL_FLOOR_RATIO}x the "
          f"floor, own peak RSS <= {GOAL_RSS_RATIO}x the file: {'met' if met else 'NOT met'}")
    sweeps_section(build, server_binary)


def timed(call):
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return 1e3 * statistics.median(times)


def sweeps_section(build, server_binary):
    """The episodic recording of many sweeps: the three jobs, then a zoom after ds<f> and
    restore_zoom, each beside the script; and the server's resident set after a small file."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sweeps.abf")
        small = os.path.join(tmp, "small.abf")
        subprocess.run([str(build / "bench" / "sweeps_recording"), path], check=True)
        subprocess.run([str(build / "tools" / "demo_recording"), small], check=True)
        file_bytes = os.path.getsize(path)
        server = Server(str(server_binary), tmp)
        try:
            server.eval(f"ds<{small}>")
            resting = server.status("VmRSS")
            ours = []
            for name, tail, _ in SWEEP_JOBS:
                expr = f"ds<{path}>{tail}"
                server.eval(expr)
                server.eval(f"ds<{small}>")  # each job starts from the small file's rest
                # One eval from that rest, then the timed ones, each beside the result of the
                # one before (kept for zooming until the next eval succeeds).
                server.reset_peak()
                server.eval(expr)
                first = server.status("VmHWM") - resting
                server.eval(f"ds<{small}>")
                server.reset_peak()
                ms = timed(lambda: server.eval(expr))
                ours.append((ms, server.status("VmHWM") - resting, first))
            server.eval(f"ds<{path}>")
            zoom_ms = timed(lambda: server.call("react_to_zoom", ZOOM_ARGS))
            restore_ms = timed(lambda: server.call("restore_zoom", {}))
            server.eval(f"ds<{small}>")
            # The value and chart before it go once the answer has reached the client whole,
            # on the server's side of that last byte: give it a moment before reading.
            time.sleep(0.5)
            after_small = server.status("VmRSS")
        finally:
            server.stop()
        theirs = [in_own_process("--sweeps-script", kind, path) for _, _, kind in SWEEP_JOBS]
        script_zoom = in_own_process("--sweeps-script", "zoom", path)["ms"]

    mib = 1 << 20
    print(f"\nfile: {file_bytes / mib:.1f} MiB, 2,000 sweeps on 2 channels (mV, pA); median of "
          f"{REPEATS}; load average {os.getloadavg()[0]:.1f}; server resting at "
          f"{resting / mib:.0f} MiB after a small file")
    print("own/file: peak above that rest over the timed evals, each beside the result of the "
          "one before; first/file: one eval from the rest")
    print(f"{'job':34}{'voluk ms':>10}{'script ms':>11}{'speed-up':>10}{'own/file':>10}"
          f"{'first/file':>12}{'script RSS/file':>17}")
    met = True
    for (name, _, _), (ms, own, first), their in zip(SWEEP_JOBS, ours, theirs):
        speedup = their["ms"] / ms
        met &= speedup >= GOAL_SPEEDUP and own / file_bytes <= GOAL_RSS_RATIO
        print(f"{name:34}{ms:10.1f}{their['ms']:11.1f}{speedup:9.2f}x{own / file_bytes:10.2f}"
              f"{first / file_bytes:12.2f}{their['peak_rss_bytes'] / file_bytes:17.2f}")
    for name, ms in (("react_to_zoom 10-20 % after ds<f>", zoom_ms), ("restore_zoom", restore_ms)):
        ratio = ms / script_zoom
        met &= ratio <= GOAL_ZOOM_RATIO
        print(f"{name:34}{ms:10.1f}{script_zoom:11.1f}   {ratio:.2f}x the script's time")
    print(f"resident after ds<f> then a small file: {after_small / mib:.0f} MiB "
          f"(resting {resting / mib:.0f} MiB)")
    print(f"goals: each job >= {GOAL_SPEEDUP}x the script, own peak RSS <= {GOAL_RSS_RATIO}x the "
          f"file, zoom and restore within {GOAL_ZOOM_RATIO}x the script's window: "
          f"{'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
