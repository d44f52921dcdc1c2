"""How long a plain eval waits while other clients read large streamed answers slowly.

One client asks for the 2,000-sweep recording (bench/sweeps_recording) and reads its answer at
64 KB/s; another asks for it and reads nothing. Meanwhile a third client evaluates a small
expression again and again; its waits are printed (longest and median, in milliseconds).
usage: /usr/bin/python3 bench/slow_readers.py [build/release] [--server BINARY] [--rounds 8]
       [--rate BYTES_PER_SECOND] [--step BYTES]   (default 65536 and 8192)
"""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SMALL = ROOT.parent / "shared" / "data" / "abf" / "2020_07_29_0062.abf"


def request(port, token, command, args):
    body = json.dumps(args).encode()
    head = (f"POST /ipc/{command} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Voluk-Token: {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


def connect(port, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", port))
    return s


def slow_reader(port, token, expr, rate, step, stop, got):
    s = connect(port, 16384)
    s.sendall(request(port, token, "eval", {"expr": expr}))
    s.recv(1, socket.MSG_PEEK)  # the answer has begun
    got[1] = True
    if rate == 0:
        stop.wait()
    while not stop.is_set():
        left = step
        while left > 0:
            data = s.recv(left)
            if not data:
                break
            got[0] += len(data)
            left -= len(data)
        if left > 0:
            break
        stop.wait(step / rate)
    s.close()


def plain_eval(port, token, expr, timeout):
    s = connect(port)
    s.settimeout(timeout)
    start = time.monotonic()
    s.sendall(request(port, token, "eval", {"expr": expr}))
    data = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"Content-Length: (\d+)", head)
            if m and len(body) >= int(m.group(1)):
                break
    except socket.timeout:
        return None
    finally:
        s.close()
    return (time.monotonic() - start) * 1000


def main():
    args = sys.argv[1:]
    server = None
    rounds = 8
    rate = 65536
    step = 8192
    for name in ("--rate", "--step"):
        if name in args:
            i = args.index(name)
            if name == "--rate":
                rate = int(args[i + 1])
            else:
                step = int(args[i + 1])
            del args[i:i + 2]
    if "--server" in args:
        i = args.index("--server")
        server = args[i + 1]
        del args[i:i + 2]
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    build = Path(args[0]) if args else ROOT / "build" / "release"
    server = server or str(build / "src" / "voluk-server")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "sweeps.abf")
        subprocess.run([str(build / "bench" / "sweeps_recording"), path], check=True)
        env = dict(os.environ, XDG_DATA_HOME=tmp)
        proc = subprocess.Popen([server], stdout=subprocess.PIPE, env=env, text=True)
        try:
            line = proc.stdout.readline()
            m = re.search(r"127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
            port, token = int(m.group(1)), m.group(2)
            small = f"ds<{SMALL}> | roi(1, 2)"
            print(f"alone: {plain_eval(port, token, small, 60):.1f} ms")
            stop = threading.Event()
            got = [[0, False], [0, False]]
            readers = [threading.Thread(target=slow_reader,
                                        args=(port, token, f"ds<{path}>", r, step, stop, got[i]))
                       for i, r in enumerate([0, rate])]
            for r in readers:
                r.start()
                time.sleep(0.2)
            while not all(g[1] for g in got):  # both large evals have begun their answers
                time.sleep(0.05)
            waits = []
            for _ in range(rounds):
                w = plain_eval(port, token, small, 30)
                waits.append(w if w is not None else float("inf"))
                print(f"  plain eval: {'over 30 s' if w is None else f'{w:.1f} ms'}; the slow "
                      f"reader has {got[1][0] / 1e6:.1f} MB", flush=True)
                time.sleep(0.5)
            stop.set()
            finite = [w for w in waits if w != float("inf")]
            print(f"while two clients read slowly: longest {max(waits):.1f} ms, median "
                  f"{statistics.median(waits):.1f} ms ({len(waits) - len(finite)} over 30 s); "
                  f"the slow reader got {got[1][0] / 1e6:.1f} MB")
            for r in readers:
                r.join(timeout=5)
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
