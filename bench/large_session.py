#!/usr/bin/python3
"""A session over one large gap-free recording through the real voluk-server bridge: the
expressions a user types one after another, each followed by a zoom to 10-20 % of the chart,
then a small real recording that must still answer quickly. For every step it prints the
answer (a chart, or the refusal text), its time, the server's peak resident memory during the
step, that peak above the resident memory the step started from, and its resident memory at
rest after it, against the file's size. Before the session it times reading the file's bytes
once (from the page cache, as the server will), the measure of the first step's time.

The server keeps the last value for zooming while it evaluates the next expression, so every
step after the first runs beside it. A step that ends the server (the kernel's out-of-memory
killer, or any other signal) is reported as such; the server is then started again, without
a kept value, for the next step (--stop-on-kill stops the session there instead).

The recording (two channels, mV and pA, at 10 kHz; 4 GiB of samples by default, about 30
hours) is written by bench_large_recording. At the default size the session needs most of a
24 GiB machine: run it alone. Check it at a small size first (--mib 256).

usage: /usr/bin/python3 bench/large_session.py [build/release] [--mib N] [--dir DIR]
           [--server BINARY] [--small FILE.abf] [--stop-on-kill]
       (needs voluk-server and bench_large_recording in the build tree; the recording is
       written to a temporary folder in DIR, /tmp by default, and removed at the end; the small
       recording is ../shared/data/abf/2020_07_29_0062.abf beside the project unless given;
       --server measures another build's server. Exit status 1 when a step ended the server
       or the small recording did not answer in time.)
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

import jobs

ROOT = pathlib.Path(__file__).resolve().parent.parent
SMALL = ROOT.parent / "shared" / "data" / "abf" / "2020_07_29_0062.abf"
SMALL_GOAL_S = 2.0
ZOOM = {"zoomInfo": {"zoom": {"start": 10, "end": 20}, "in_percentage": True}}
# Expressions over the large recording, F standing for its path.
SESSION = ["ds<F>",
           "ds<F> | roi(0, 1000)",
           "ds<F> | only(V)",
           "ds<F> | only(V) | psd(1024)",
           "ds<F> | filter(4, 10000, 1000)",
           "ds<F> | roi(0, 1000)"]
MIB = 1 << 20


class ServerGone(Exception):
    """The server ended during a request; `status` is its exit status (negative: a signal)."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status
        self.seconds = 0.0
        self.peak = 0


class Server(jobs.Server):
    """jobs.py's server, with refusals as answers and its end noticed."""

    def call(self, command, args):
        """(True, first 200 bytes of the answer) or (False, the refusal text)."""
        try:
            return True, super().call(command, args)
        except urllib.error.HTTPError as e:
            return False, e.read(2000).decode(errors="replace")
        except (urllib.error.URLError, ConnectionError, OSError):
            # A connection cut short: the server's exit status says whether it died (a server
            # still running after that is an error of its own, raised as TimeoutExpired).
            raise ServerGone(self.proc.wait(timeout=10))

    def status(self, key):
        """A field of /proc/PID/status in bytes; None once the process is gone."""
        try:
            return super().status(key)
        except (FileNotFoundError, ProcessLookupError):
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=60)


def measured(server, command, args):
    """Runs one command: (ok, text, seconds, peak RSS). The peak is watched while the command
    runs too, so a server that is killed still reports the highest peak last seen."""
    server.reset_peak()
    seen = [0]
    done = threading.Event()

    def watch():
        while not done.wait(0.05):
            hwm = server.status("VmHWM")
            if hwm is None:
                return
            seen[0] = max(seen[0], hwm)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    t0 = time.perf_counter()
    try:
        ok, text = server.call(command, args)
    except ServerGone as gone:
        gone.seconds = time.perf_counter() - t0
        gone.peak = seen[0]
        raise
    finally:
        done.set()
        watcher.join()
    seconds = time.perf_counter() - t0
    hwm = server.status("VmHWM")
    return ok, text, seconds, max(seen[0], hwm or 0)


def read_once(path):
    """Seconds to read the file's bytes once, after a first read has brought them into the page
    cache (the server reads them from there too)."""
    chunk = bytearray(8 * MIB)
    seconds = []
    for _ in range(2):
        t0 = time.perf_counter()
        with open(path, "rb", buffering=0) as f:
            while f.readinto(chunk):
                pass
        seconds.append(time.perf_counter() - t0)
    return seconds[-1]


def describe(ok, text):
    if not ok:
        return f"refused {text}"
    if text.startswith(b'{"options"') or text.startswith(b"{"):
        return "chart"
    return "answer " + text[:40].decode(errors="replace")


def signal_name(status):
    try:
        return signal.Signals(-status).name
    except ValueError:
        return f"signal {-status}"


def main():
    args = sys.argv[1:]

    def option(name, default):
        if name not in args:
            return default
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value

    mib = int(option("--mib", "4096"))
    folder = option("--dir", None)
    server_binary = option("--server", None)
    small = pathlib.Path(option("--small", str(SMALL)))
    stop_on_kill = "--stop-on-kill" in args
    args = [a for a in args if a != "--stop-on-kill"]
    build = pathlib.Path(args[0]) if args else ROOT / "build" / "release"
    if server_binary is None:
        server_binary = build / "src" / "voluk-server"
    writer = build / "bench" / "bench_large_recording"
    if not small.exists():
        sys.exit(f"no small recording at {small} (--small FILE.abf)")

    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        path = os.path.join(tmp, "large.abf")
        t0 = time.perf_counter()
        subprocess.run([str(writer), path, str(mib)], check=True)
        file_bytes = os.path.getsize(path)
        print(f"file: {file_bytes / MIB:.0f} MiB, 2 channels (mV, pA) at 10 kHz, gap-free, "
              f"written in {time.perf_counter() - t0:.1f} s; load average "
              f"{os.getloadavg()[0]:.1f}")
        read_s = read_once(path)
        print(f"reading the file's bytes once: {read_s:.2f} s")
        print("peak: the server's peak RSS during the step; +peak: the peak above the RSS the "
              "step started from; rest: its RSS after it; each also as a ratio to the file")
        print(f"{'step':58}{'answer':>26}{'s':>8}{'peak MiB':>10}{'+peak':>8}{'/file':>7}"
              f"{'rest MiB':>10}{'/file':>7}")
        steps = []
        for expr in SESSION:
            steps.append(("eval", {"expr": expr.replace("ds<F>", f"ds<{path}>")}, expr))
            steps.append(("react_to_zoom", ZOOM, "  react_to_zoom 10-20 %"))
        small_label = f"ds<{small.name}> (goal: within {SMALL_GOAL_S:.0f} s)"
        steps.append(("eval", {"expr": f"ds<{small}>"}, small_label))

        server = Server(str(server_binary), tmp)
        first = None
        killed = 0
        small_ok = False
        try:
            for command, cargs, label in steps:
                if server is None:
                    server = Server(str(server_binary), tmp)
                    print("  (server started again: no kept value)")
                before = server.status("VmRSS") or 0
                try:
                    ok, text, seconds, peak = measured(server, command, cargs)
                except ServerGone as gone:
                    killed += 1
                    how = (f"KILLED by {signal_name(gone.status)}" if gone.status < 0
                           else f"EXITED with status {gone.status}")
                    # The peak is the last one seen before the end.
                    above = max(0, gone.peak - before)
                    print(f"{label:58}{how:>26}{gone.seconds:8.2f}{gone.peak / MIB:10.0f}"
                          f"{above / MIB:8.0f}{above / file_bytes:7.2f}", flush=True)
                    server = None
                    if stop_on_kill:
                        break
                    continue
                rest = server.status("VmRSS") or 0
                answer = describe(ok, text)
                above = max(0, peak - before)
                print(f"{label:58}{answer[:26]:>26}{seconds:8.2f}{peak / MIB:10.0f}"
                      f"{above / MIB:8.0f}{above / file_bytes:7.2f}{rest / MIB:10.0f}"
                      f"{rest / file_bytes:7.2f}", flush=True)
                if command == "eval" and label == SESSION[0]:
                    first = (ok, seconds, above, rest)
                if label == small_label:
                    small_ok = ok and seconds <= SMALL_GOAL_S
        finally:
            if server is not None:
                server.stop()
    if first:
        ok, seconds, above, rest = first
        print(f"ds<F>: {'answered' if ok else 'REFUSED'} in {seconds / read_s:.2f} times the read "
              f"(2 allowed), peak above rest {above / file_bytes:.2f} times the file (1.25 "
              f"allowed), kept {rest / file_bytes:.2f} times the file (1.0 allowed)")
    print(f"server killed or ended in {killed} step(s); the small recording "
          f"{'answered' if small_ok else 'did NOT answer'} within {SMALL_GOAL_S:.0f} s")
    return 0 if killed == 0 and small_ok else 1


if __name__ == "__main__":
    sys.exit(main())
