#!/usr/bin/python3
"""A soak of voluk-server: several clients send mixed evals for a while, a fifth of them cut off
mid-answer, and the server's resident set and address space are sampled throughout. After the
first minute the clients pause until the server is at rest, and its resident set there is the
level the end is held to: once the clients have stopped, at rest again, it must be within 64 MiB
of it (exit status 1 otherwise). Prints the samples, both rests and the range of the resident
set while the clients run.

usage: /usr/bin/python3 bench/soak.py [build/release] [--duration SECONDS] [--clients N]
       [--server BINARY] [--seed N]
       (needs voluk-server, bench_load, sweeps_recording and demo_recording of the build tree;
       15 minutes and 8 clients unless told otherwise)
"""
import argparse
import http.client
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
MIB = 1 << 20
REST_MARGIN = 64 * MIB
FIRST_MINUTE = 60.0
CUT_SHARE = 0.2  # of the commands, cut off mid-answer
SAMPLE_EVERY = 1.0


def status(pid):
    """VmRSS and VmSize of the process, in bytes."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmSize"):
                out[key] = int(value.split()[0]) * 1024
    return out


class Server:
    def __init__(self, binary, home):
        env = dict(os.environ, XDG_DATA_HOME=home)
        self.proc = subprocess.Popen([binary], stdout=subprocess.PIPE, env=env, text=True)
        line = self.proc.stdout.readline().strip()
        prefix = "Voluk at http://127.0.0.1:"
        if not line.startswith(prefix):
            raise RuntimeError(f"unexpected first line: {line!r}")
        port, _, token = line[len(prefix):].partition("/?token=")
        self.port, self.token = int(port), token

    def eval(self, expr, cut_after=None):
        """The status of an eval's answer, read whole, or only its first `cut_after` bytes before
        the connection is closed; None when the server closed first."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        try:
            conn.request("POST", "/ipc/eval", body=json.dumps({"expr": expr}),
                         headers={"X-Voluk-Token": self.token,
                                  "Content-Type": "application/json"})
            res = conn.getresponse()
            got = 0
            while True:
                chunk = res.read1(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
                if cut_after is not None and got >= cut_after:
                    break
            return res.status
        except (OSError, http.client.HTTPException):
            return None
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def recordings(build, folder):
    """The recordings of the soak, written by the build's tools: a small one, 2,000 sweeps and a
    256 MiB gap-free one."""
    small = os.path.join(folder, "small.abf")
    sweeps = os.path.join(folder, "sweeps.abf")
    gapfree = os.path.join(folder, "gapfree.abf")
    subprocess.run([str(build / "tools" / "demo_recording"), small], check=True)
    subprocess.run([str(build / "bench" / "sweeps_recording"), sweeps], check=True)
    subprocess.run([str(build / "bench" / "bench_load"), "--write", gapfree], check=True,
                   stdout=subprocess.DEVNULL)
    return small, sweeps, gapfree


def commands(small, sweeps, gapfree):
    """Mixed evals, small ones more often than large ones, as a session would."""
    s, w, g = f"ds<{small}>", f"ds<{sweeps}>", f"ds<{gapfree}>"
    return [(s, 6), (f"{s} | filter(4, 10000, 1000)", 3), (f"{s} | psd(1024)", 3),
            (f"{s} | hist(50, -100, 100)", 2), (w, 2), (f"{w} | roi(0.1, 0.5)", 2),
            (f"{w} | filter(4, 10000, 1000)", 1), (f"{g} | xy(1000000)", 1),
            (f"{g} | only(V) | psd(1024)", 1), (f"({s} | only(V)) U ({s} | only(A))", 2)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    parser.add_argument("--duration", type=float, default=900.0)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--server")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    binary = args.server or str(build / "src" / "voluk-server")

    with tempfile.TemporaryDirectory() as folder:
        mix = commands(*recordings(build, folder))
        exprs = [e for e, _ in mix]
        weights = [w for _, w in mix]
        server = Server(binary, os.path.join(folder, "home"))
        stop = threading.Event()
        running = threading.Event()
        running.set()
        idle = threading.Semaphore(0)  # one release per client that has paused
        counts = {"answered": 0, "cut": 0, "failed": 0}
        lock = threading.Lock()

        def client(n):
            rng = random.Random(args.seed * 1000 + n)
            while not stop.is_set():
                if not running.is_set():
                    idle.release()
                    running.wait()
                    continue
                expr = rng.choices(exprs, weights)[0]
                cut = rng.random() < CUT_SHARE
                got = server.eval(expr, cut_after=rng.randint(1, 1 << 20) if cut else None)
                with lock:
                    counts["cut" if cut else ("answered" if got in (200, 400) else "failed")] += 1

        def at_rest():
            """The server's figures once no command is running and its answers are made."""
            time.sleep(5.0)
            return status(server.proc.pid)

        samples = []
        minute_rest = None
        start = time.monotonic()
        threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
        try:
            for t in threads:
                t.start()
            next_print = 0.0
            while (elapsed := time.monotonic() - start) < args.duration:
                if minute_rest is None and elapsed >= FIRST_MINUTE:
                    running.clear()
                    for _ in threads:
                        idle.acquire()
                    minute_rest = at_rest()
                    print(f"after the first minute, at rest: RSS "
                          f"{minute_rest['VmRSS'] / MIB:.1f} MiB, VmSize "
                          f"{minute_rest['VmSize'] / MIB:.1f} MiB", flush=True)
                    running.set()
                samples.append((elapsed, status(server.proc.pid)))
                if elapsed >= next_print:
                    s = samples[-1][1]
                    print(f"{elapsed:7.0f} s  RSS {s['VmRSS'] / MIB:7.1f} MiB  "
                          f"VmSize {s['VmSize'] / MIB:7.1f} MiB", flush=True)
                    next_print += 30.0
                time.sleep(SAMPLE_EVERY)
            stop.set()
            running.set()
            for t in threads:
                t.join()
            rest = at_rest()
            alive = server.proc.poll() is None
        finally:
            stop.set()
            server.stop()

    if minute_rest is None:
        sys.exit("the soak ended before its first minute: give a longer --duration")
    rss = sorted(s["VmRSS"] for _, s in samples)
    print(f"commands: {counts['answered']} answered, {counts['cut']} cut off, "
          f"{counts['failed']} without an answer; server alive: {alive}")
    print(f"RSS while the clients ran: {rss[0] / MIB:.1f} to {rss[-1] / MIB:.1f} MiB, median "
          f"{rss[len(rss) // 2] / MIB:.1f} MiB")
    print(f"at rest after the first minute: RSS {minute_rest['VmRSS'] / MIB:.1f} MiB, VmSize "
          f"{minute_rest['VmSize'] / MIB:.1f} MiB")
    print(f"at rest after the soak: RSS {rest['VmRSS'] / MIB:.1f} MiB, "
          f"VmSize {rest['VmSize'] / MIB:.1f} MiB")
    ok = alive and counts["failed"] == 0 and rest["VmRSS"] <= minute_rest["VmRSS"] + REST_MARGIN
    print("within 64 MiB of the first minute's level" if ok else "NOT within the goal")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
