#!/usr/bin/python3
"""page_flood: how long GET / waits on voluk-server while CONNECTIONS connections have each
asked once, without a token, for the page's largest script and read nothing of the answer.

    bench/page_flood.py SERVER [--connections 1000] [--rounds 5] [--brotli]

--brotli: the flooding requests accept Brotli (as browsers do); without it they accept nothing.
Prints the wait for the page after each round's flood, then the longest and the median.
"""
import argparse
import http.client
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

REFERENCE = re.compile(r"""["'](\.{1,2}/[^"'\s]+?\.(?:js|css))["']""")


def start(binary, home):
    env = dict(os.environ, XDG_DATA_HOME=home)
    server = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        server.kill()
        sys.exit("no address from the server: " + line)
    return server, int(match.group(1))


def get(port, path, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", path, headers={"Host": f"127.0.0.1:{port}", **(headers or {})})
    answer = c.getresponse()
    body = answer.read()
    c.close()
    return answer.status, body


def largest_script(port):
    """The largest file that the page loads, found by following its references."""
    seen, sizes, todo = set(), {}, ["/index.html"]
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        status, body = get(port, path)
        if status != 200:
            continue
        sizes[path] = len(body)
        for ref in REFERENCE.findall(body.decode("utf-8", "replace")):
            todo.append(urllib.parse.urljoin(path, ref))
    scripts = {p: s for p, s in sizes.items() if p.endswith(".js")}
    return max(scripts, key=scripts.get), max(scripts.values())


def page_wait(port):
    """Seconds until the page came, and what went wrong when it did not come whole."""
    start_time = time.monotonic()
    try:
        status, _ = get(port, "/")
        failure = None if status == 200 else f"status {status}"
    except OSError as error:
        failure = str(error)
    return time.monotonic() - start_time, failure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--brotli", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        server, port = start(args.server, home)
        try:
            path, size = largest_script(port)
            print(f"{args.server}: {args.connections} connections ask for {path} "
                  f"({size} bytes){' accepting br' if args.brotli else ''}")
            accept = "Accept-Encoding: gzip, deflate, br\r\n" if args.brotli else ""
            request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{accept}\r\n").encode()
            waits = []
            for _ in range(args.rounds):
                flood = []
                for _ in range(args.connections):
                    s = socket.create_connection(("127.0.0.1", port))
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s.sendall(request)
                    flood.append(s)
                wait, failure = page_wait(port)
                waits.append(wait)
                print(f"  page after the flood: {wait * 1000:8.1f} ms"
                      + (f"  FAILED: {failure}" if failure else ""))
                for s in flood:
                    s.close()
                time.sleep(1)
            print(f"  longest {max(waits) * 1000:.1f} ms, median "
                  f"{statistics.median(waits) * 1000:.1f} ms")
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
