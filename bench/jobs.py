#!/usr/bin/python3
"""The jobs of a large recording through the real voluk-server bridge, beside two scripts that
do the same work in their own process: NumPy/SciPy reading the file itself, and Neo's
AxonRawIO reading it for NumPy/SciPy. The floor: first-touching the recording's float64
output (4 bytes a file's byte) in huge pages. Prints each job's times and both speed-ups, the
largest relative difference of each script's numbers from Voluk's (row means, standard
deviations, the chart's extremes, the spectrum), and the server's peak resident memory per
job against the file's size: whole ("RSS"), and above the resident set it rests at with the
previous result kept for zooming ("own").

The episodic recording of 2,000 sweeps (bench/sweeps_recording) follows: its three jobs, a zoom
and restore_zoom after its eval, and the resident set once a small file is evaluated after it.

usage: /usr/bin/python3 bench/jobs.py [build/release] [--sweeps] [--large] [--repeats N]
                                      [--server BINARY]
       (needs voluk-server, bench_load, bench_large_recording, sweeps_recording and
       demo_recording; --sweeps runs only the episodic part, --large adds a 1 GiB gap-free
       recording after the 256 MiB one, --repeats the number of timed runs whose median is
       shown after one untimed run (JOBS_REPEATS, else 5), --server measures another build's
       server)
"""
import argparse
import collections
import json
import math
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import neo_rows
import numpy_rows

REPEATS = int(os.environ.get("JOBS_REPEATS", "5"))  # fewer for a quick look on a busy machine
GOAL_SPEEDUP = 3.0
GOAL_FLOOR_RATIO = 2.0
GOAL_RSS_RATIO = 5.0
GOAL_ZOOM_RATIO = 3.0
# The scripts scale the 16-bit samples as Voluk does, in single-precision steps (NumPy) or
# in double precision (Neo); the benchmarks' scales (10 / 32768 and half of it) and offset are
# exact in both, so every sample agrees exactly and only the order of the sums differs.
TOLERANCE = 2e-7
ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = {"numpy": numpy_rows, "neo": neo_rows}
ROW_UNITS = ("mV", "pA")  # the channels of the benchmarks' recordings, in the file's order
GAPFREE_MIB = 256
LARGE_MIB = 1024

# (name, expression after ds<path>, the scripts' job of the same name)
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
ROI_SAMPLES = (1000, 5000)  # roi(0.1, 0.5) at 10 kHz
ZOOM_WINDOW = (10.0, 20.0)  # per cent of the sweep
ZOOM_ARGS = {"zoomInfo": {"zoom": {"start": ZOOM_WINDOW[0], "end": ZOOM_WINDOW[1]},
                          "in_percentage": True}}


def zoom_samples(n):
    return int(n * ZOOM_WINDOW[0] / 100), int(n * ZOOM_WINDOW[1] / 100)


def sweep_summary(sweeps):
    """Per sweep and channel: mean, sample std and min-max of its samples (sweeps × samples)."""
    return (sweeps.mean(axis=1), sweeps.std(axis=1, ddof=1), sweeps.min(axis=1),
            sweeps.max(axis=1))


def rows_numbers(rows):
    """The numbers that Voluk's answer gives for these rows: per unit, the tables' means and
    standard deviations and the chart's extremes."""
    return {unit: {"means": [m], "stds": [s], "mins": [lo], "maxs": [hi]}
            for unit, (m, s, lo, hi) in zip(ROW_UNITS, row_summary(rows))}


def sweeps_numbers(channels):
    """Per unit, the means and standard deviations of every sweep, as Voluk's tables give them."""
    out = {}
    for unit, sweeps in zip(ROW_UNITS, channels):
        means, stds, _, _ = sweep_summary(sweeps)
        out[unit] = {"means": means.tolist(), "stds": stds.tolist()}
    return out


def repeated(work, repeats):
    """One untimed run (it faults in the code and the page cache), then the median of `repeats`
    timed ones; the numbers are those of the last run."""
    numbers = work()
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        numbers = work()
        times.append(time.perf_counter() - t0)
    return 1e3 * statistics.median(times), numbers


def low_pass(rows):
    """filter(4, 10000, 1000) of each row (the last axis): every row starts from the filter's
    steady state at its own first sample, as Voluk resets its filter before each row."""
    import numpy as np
    from scipy import signal

    sos = signal.butter(4, 1000, fs=10000, output="sos")
    zi = signal.sosfilt_zi(sos).reshape((sos.shape[0],) + (1,) * (rows.ndim - 1) + (2,))
    return signal.sosfilt(sos, rows, axis=-1, zi=zi * rows[np.newaxis, ..., :1])[0]


def sweeps_script_job(peer, kind, path, repeats):
    """The episodic jobs as a user's script runs them, in its own process. "zoom" is the
    statistics of the zoom window of every sweep, read from the file afresh. NumPy maps the
    whole file and cuts the window from it; Neo reads only the window of each sweep."""
    reader = PEERS[peer]
    window = {"roi": ROI_SAMPLES, "zoom": zoom_samples}.get(kind)

    def work():
        if window is not None and peer == "neo":
            channels = reader.load_sweeps(path, window)
        else:
            channels = reader.load_sweeps(path)
            if window is not None:
                a, b = window(channels[0].shape[1]) if callable(window) else window
                channels = [c[:, a:b] for c in channels]
        if kind == "filter":
            channels = [low_pass(c) for c in channels]
        return sweeps_numbers(channels)

    ms, numbers = repeated(work, repeats)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": ms, "peak_rss_bytes": peak, "numbers": numbers}))


def script_job(peer, kind, path, repeats):
    """One job as a user's script runs it; in its own process, so its memory is its own."""
    from scipy import signal

    reader = PEERS[peer]

    def work():
        rows = reader.load_rows(path)
        if kind == "stats":
            return rows_numbers(rows)
        if kind == "filter":
            return rows_numbers([low_pass(r) for r in rows])
        # Segments that do not overlap, as psd(1024) takes them (SciPy's default is half); the
        # chart leaves out the 0 Hz bin, which its logarithmic axis cannot show.
        hz, power = signal.welch(rows[0], fs=10000, window="boxcar", nperseg=1024, noverlap=0)
        return {"psd": {"hz": hz[1:].tolist(), "power": power[1:].tolist()}}

    ms, numbers = repeated(work, repeats)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"ms": ms, "peak_rss_bytes": peak, "numbers": numbers}))


def floor_job(path, repeats):
    """First touch of the float64 output of the whole recording in huge pages (NumPy advises
    its large arrays for them)."""
    import numpy as np

    values = (os.path.getsize(path) - 512) // 2

    def work():
        a = np.empty(values, dtype=np.float64)
        a.fill(1.0)

    print(json.dumps({"ms": repeated(work, repeats)[0]}))


def in_own_process(*args):
    out = subprocess.run(["/usr/bin/python3", __file__, *map(str, args)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def answer_numbers(answer, whole):
    """Voluk's numbers from an "eval" answer, keyed as the scripts key theirs: per unit, the
    tables' means and standard deviations (rows in order, or sweeps by number), and from a
    whole answer also each series' extremes, or the spectrum of a power-density chart. An
    answer's tail holds only the tables, which come after the chart."""
    if whole:
        doc = json.loads(answer)
    else:
        doc = json.loads(b"{" + answer[answer.rfind(b',"fs":') + 1:])
    out = collections.defaultdict(dict)
    for table in ("means", "stds"):
        groups = collections.defaultdict(list)
        for key, values in (doc[table] or {}).items():
            unit, _, sweep = key.partition(" sweep ")
            groups[unit].append((int(sweep) if sweep else 0, values))
        for unit, items in groups.items():
            out[unit][table] = [v for _, values in sorted(items) for v in values]
    if whole:
        options = doc["options"]
        series = options["series"]
        if options["yAxis"][0]["type"] == "log":
            data = series[0]["data"]
            out["psd"] = {"hz": [p[0] for p in data], "power": [p[1] for p in data]}
        else:
            for s in series:
                unit = options["yAxis"][s["yAxisIndex"]]["name"]
                ys = [p[1] for p in s["data"]]
                out[unit].setdefault("mins", []).append(min(ys))
                out[unit].setdefault("maxs", []).append(max(ys))
    return dict(out)


def largest_difference(ours, theirs):
    """The largest relative difference |a - b| / max(|a|, |b|) between two sets of numbers; a
    quantity that one side lacks, or gives a different count of, is an infinite difference."""
    worst = 0.0
    for unit in ours.keys() | theirs.keys():
        mine, other = ours.get(unit, {}), theirs.get(unit, {})
        for field in mine.keys() | other.keys():
            a, b = mine.get(field), other.get(field)
            if a is None or b is None or len(a) != len(b):
                return math.inf
            for x, y in zip(a, b):
                if x != y:
                    worst = max(worst, abs(x - y) / max(abs(x), abs(y)))
    return worst


def agreement(ours, peers):
    """The largest difference of each peer's numbers from ours, and whether all are within
    TOLERANCE."""
    diffs = [largest_difference(ours, p["numbers"]) for p in peers]
    return diffs, all(d <= TOLERANCE for d in diffs)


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
        return self.answer(command, args, "head")

    def answer(self, command, args, keep):
        """The command's answer read to its end, keeping its first 200 bytes ("head"), its
        last MiB ("tail") or all of it ("all")."""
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
            kept = collections.deque()
            kept_bytes = 0
            while True:
                n = res.readinto(self.buffer)
                if not n:
                    return b"".join(kept)
                if keep == "head":
                    if size < 200:
                        kept.append(bytes(self.buffer[:min(n, 200 - size)]))
                else:
                    kept.append(bytes(self.buffer[:n]))
                    kept_bytes += n
                    while keep == "tail" and kept_bytes - len(kept[0]) >= 1 << 20:
                        kept_bytes -= len(kept.popleft())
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


def parse_args(argv):
    p = argparse.ArgumentParser(prog="jobs.py", description="Voluk's jobs beside NumPy and Neo.")
    p.add_argument("build", nargs="?", type=pathlib.Path, default=ROOT / "build" / "release")
    p.add_argument("--sweeps", action="store_true", help="only the episodic recording")
    p.add_argument("--large", action="store_true", help="also a 1 GiB gap-free recording")
    p.add_argument("--repeats", type=int, default=REPEATS, help="timed runs per job (median)")
    p.add_argument("--server", type=pathlib.Path, help="another build's voluk-server")
    args = p.parse_args(argv)
    if args.repeats < 1:
        p.error("--repeats must be at least 1")
    return args


def main():
    internal = {"--script": script_job, "--sweeps-script": sweeps_script_job}
    if len(sys.argv) == 6 and sys.argv[1] in internal:
        internal[sys.argv[1]](sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--floor":
        floor_job(sys.argv[2], int(sys.argv[3]))
        return
    args = parse_args(sys.argv[1:])
    server_binary = args.server or args.build / "src" / "voluk-server"
    if not server_binary.exists():
        server_binary = next(args.build.rglob("voluk-server"))
    met = True
    if not args.sweeps:
        for mib in (GAPFREE_MIB, LARGE_MIB) if args.large else (GAPFREE_MIB,):
            met &= gapfree_section(args.build, server_binary, mib, args.repeats)
    met &= sweeps_section(args.build, server_binary, args.repeats)
    print(f"\nall goals and agreement: {'met' if met else 'NOT met'}")


def write_gapfree(build, path, mib):
    """The two-channel gap-free recording: bench_load's 256 MiB one, or the same samples at
    another size from bench_large_recording; then made readable for Neo."""
    if mib == GAPFREE_MIB:
        subprocess.run([str(build / "bench" / "bench_load"), "--write", path], check=True)
    else:
        subprocess.run([str(build / "bench" / "bench_large_recording"), path, str(mib)],
                       check=True)
    neo_rows.make_neo_readable(path)


def peer_columns(ms, peers):
    return "".join(f"{p['ms']:10.1f}" for p in peers) + "".join(
        f"{p['ms'] / ms:8.2f}x" for p in peers)


def gapfree_section(build, server_binary, mib, repeats):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "jobs.abf")
        write_gapfree(build, path, mib)
        file_bytes = os.path.getsize(path)
        server = Server(str(server_binary), tmp)
        try:
            ours = []
            for name, tail, _ in JOBS:
                expr = f"ds<{path}>{tail}"
                # The first run faults in the code and the page cache; its answer, small for a
                # gap-free recording, gives the numbers.
                numbers = answer_numbers(server.answer("eval", {"expr": expr}, "all"), True)
                # The server keeps the last result for zooming while it evaluates the next one:
                # the peak is given whole and above that resting set (the job's own memory).
                resting = server.status("VmRSS")
                server.reset_peak()
                ms = timed(lambda: server.eval(expr), repeats)
                peak = server.status("VmHWM")
                ours.append((ms, peak, peak - resting, numbers))
        finally:
            server.stop()
        theirs = [[in_own_process("--script", peer, kind, path, repeats) for peer in PEERS]
                  for _, _, kind in JOBS]
        floor = in_own_process("--floor", path, repeats)["ms"]

    mib_bytes = 1 << 20
    print(f"file: {file_bytes / mib_bytes:.1f} MiB, 2 channels (mV, pA), gap-free; median of "
          f"{repeats} after one untimed run; load average {os.getloadavg()[0]:.1f}")
    print(f"floor (first touch of the float64 output in huge pages): {floor:.1f} ms")
    print(f"difference: the largest relative difference of a script's numbers from Voluk's "
          f"(tables, chart extremes, spectrum); {TOLERANCE:g} allowed")
    print(f"{'job':32}{'voluk ms':>10}{'numpy ms':>10}{'neo ms':>10}{'x numpy':>9}{'x neo':>9}"
          f"{'RSS/file':>9}{'own/file':>9}{'numpy RSS':>10}{'neo RSS':>9}"
          f"{'diff numpy':>11}{'diff neo':>9}")
    met = True
    for (name, _, _), (ms, rss, own, numbers), peers in zip(JOBS, ours, theirs):
        diffs, agree = agreement(numbers, peers)
        met &= agree and own / file_bytes <= GOAL_RSS_RATIO
        met &= all(p["ms"] / ms >= GOAL_SPEEDUP for p in peers)
        print(f"{name:32}{ms:10.1f}{peer_columns(ms, peers)}{rss / file_bytes:9.2f}"
              f"{own / file_bytes:9.2f}"
              f"{peers[0]['peak_rss_bytes'] / file_bytes:10.2f}"
              f"{peers[1]['peak_rss_bytes'] / file_bytes:9.2f}{diffs[0]:11.1e}{diffs[1]:9.1e}"
              + ("" if agree else "  DIFFER"))
    floor_ratio = ours[0][0] / floor
    met &= floor_ratio <= GOAL_FLOOR_RATIO
    print(f"ds<f> / floor: {floor_ratio:.2f}x (goal <= {GOAL_FLOOR_RATIO}x)")
    print(f"goals: each job >= {GOAL_SPEEDUP}x each script, ds<f> within {GOAL_FLOOR_RATIO}x the "
          f"floor, own peak RSS <= {GOAL_RSS_RATIO}x the file, the numbers within "
          f"{TOLERANCE:g}: {'met' if met else 'NOT met'}\n")
    return met


def timed_once(call):
    t0 = time.perf_counter()
    call()
    return 1e3 * (time.perf_counter() - t0)


def timed(call, repeats):
    times = [timed_once(call) for _ in range(repeats)]
    return statistics.median(times)


def sweeps_section(build, server_binary, repeats):
    """The episodic recording of many sweeps: the three jobs, then a zoom after ds<f> and
    restore_zoom, each beside the scripts; and the server's resident set after a small file."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sweeps.abf")
        small = os.path.join(tmp, "small.abf")
        subprocess.run([str(build / "bench" / "sweeps_recording"), path], check=True)
        neo_rows.make_neo_readable(path)
        subprocess.run([str(build / "tools" / "demo_recording"), small], check=True)
        file_bytes = os.path.getsize(path)
        server = Server(str(server_binary), tmp)
        try:
            server.eval(f"ds<{small}>")
            resting = server.status("VmRSS")
            ours = []
            for name, tail, _ in SWEEP_JOBS:
                expr = f"ds<{path}>{tail}"
                # The warm-up's answer gives the tables, at its end.
                numbers = answer_numbers(server.answer("eval", {"expr": expr}, "tail"), False)
                server.eval(f"ds<{small}>")  # each job starts from the small file's rest
                # One eval from that rest, then the timed ones, each beside the result of the
                # one before (kept for zooming until the next eval succeeds).
                server.reset_peak()
                server.eval(expr)
                first = server.status("VmHWM") - resting
                server.eval(f"ds<{small}>")
                server.reset_peak()
                ms = timed(lambda: server.eval(expr), repeats)
                ours.append((ms, server.status("VmHWM") - resting, first, numbers))
            server.eval(f"ds<{path}>")
            server.call("react_to_zoom", ZOOM_ARGS)  # untimed, as every other job's first
            zoom_ms = timed(lambda: server.call("react_to_zoom", ZOOM_ARGS), repeats)
            restore_ms = timed(lambda: server.call("restore_zoom", {}), repeats)
            server.eval(f"ds<{small}>")
            # The value and chart before it go once the answer has reached the client whole,
            # on the server's side of that last byte: give it a moment before reading.
            time.sleep(0.5)
            after_small = server.status("VmRSS")
        finally:
            server.stop()
        theirs = [[in_own_process("--sweeps-script", peer, kind, path, repeats) for peer in PEERS]
                  for _, _, kind in SWEEP_JOBS]
        zooms = [in_own_process("--sweeps-script", peer, "zoom", path, repeats) for peer in PEERS]

    mib = 1 << 20
    print(f"file: {file_bytes / mib:.1f} MiB, 2,000 sweeps on 2 channels (mV, pA); median of "
          f"{repeats} after one untimed run; load average {os.getloadavg()[0]:.1f}; server "
          f"resting at {resting / mib:.0f} MiB after a small file")
    print("own/file: peak above that rest over the timed evals, each beside the result of the "
          "one before; first/file: one eval from the rest; difference: of each sweep's mean and "
          f"standard deviation ({TOLERANCE:g} allowed)")
    print(f"{'job':34}{'voluk ms':>10}{'numpy ms':>10}{'neo ms':>10}{'x numpy':>9}{'x neo':>9}"
          f"{'own/file':>9}{'first/file':>11}{'numpy RSS':>10}{'neo RSS':>9}"
          f"{'diff numpy':>11}{'diff neo':>9}")
    met = True
    for (name, _, _), (ms, own, first, numbers), peers in zip(SWEEP_JOBS, ours, theirs):
        diffs, agree = agreement(numbers, peers)
        met &= agree and own / file_bytes <= GOAL_RSS_RATIO
        met &= all(p["ms"] / ms >= GOAL_SPEEDUP for p in peers)
        print(f"{name:34}{ms:10.1f}{peer_columns(ms, peers)}{own / file_bytes:9.2f}"
              f"{first / file_bytes:11.2f}{peers[0]['peak_rss_bytes'] / file_bytes:10.2f}"
              f"{peers[1]['peak_rss_bytes'] / file_bytes:9.2f}{diffs[0]:11.1e}{diffs[1]:9.1e}"
              + ("" if agree else "  DIFFER"))
    for name, ms in (("react_to_zoom 10-20 % after ds<f>", zoom_ms), ("restore_zoom", restore_ms)):
        met &= all(ms / z["ms"] <= GOAL_ZOOM_RATIO for z in zooms)
        print(f"{name:34}{ms:10.1f}" + "".join(f"{z['ms']:10.1f}" for z in zooms)
              + "".join(f"{ms / z['ms']:8.2f}x" for z in zooms) + "  (the scripts' time ratio)")
    print(f"resident after ds<f> then a small file: {after_small / mib:.0f} MiB "
          f"(resting {resting / mib:.0f} MiB)")
    print(f"goals: each job >= {GOAL_SPEEDUP}x each script, own peak RSS <= {GOAL_RSS_RATIO}x "
          f"the file, zoom and restore within {GOAL_ZOOM_RATIO}x each script's window, the "
          f"numbers within {TOLERANCE:g}: {'met' if met else 'NOT met'}")
    return met


if __name__ == "__main__":
    main()
