#!/usr/bin/env python3
"""Plays a stranger on the call port of a headless client and reports what it cost the client.

usage: call_port_attacks.py BUILD_DIR [--host 127.0.0.61]

One kavox-cli runs on HOST (its own loopback address) in a fresh working directory. Each attack
comes from other loopback addresses; the figures are the client's peak resident memory
(VmHWM), its CPU time (utime + stime), how long a command typed meanwhile takes to be
answered, and how long a well-behaved caller waits for the client's first answer.
"""
import argparse
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 2000


def counted(n):
    digits = str(n)
    return "%02d%s" % (len(digits), digits)


def value_int(v):
    return "01" + counted(v)


def empty_maps(total_bytes):
    n = total_bytes // 5
    return ("09" + counted(n) + "08010" * n).encode()


def colliding_ints(half):
    keys = "".join(value_int(k * 65535) + value_int(-k * 65535) for k in range(1, half + 1))
    return ("07" + counted(2 * half) + keys).encode()


def strings_value(total_bytes):
    n = total_bytes // 46
    return ("09" + counted(n) + ("020240" + "x" * 40) * n).encode()


# A configuration record as a caller sends it first: a map (the client answers every map).
RECORD = ("0801" + "1" + "02" + counted(3) + "iam" + "02" + counted(6) + "caller").encode()


class Client:
    def __init__(self, build, host):
        self.workdir = tempfile.mkdtemp(prefix="kavox-attack-")
        self.proc = subprocess.Popen(
            [os.path.join(build, "tools", "kavox_cli", "kavox-cli"), "--workdir", self.workdir,
             "--bind", host],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # A thread reads the event lines: a select on the pipe would miss lines already
        # buffered by an earlier read.
        self.lines = queue.Queue()
        threading.Thread(target=self.read_lines, daemon=True).start()
        self.wait_for('"started"', 20)
        time.sleep(0.5)

    def read_lines(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def wait_for(self, needle, limit):
        end = time.monotonic() + limit
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                return None
            if needle in line:
                return line

    def command_latency(self):
        start = time.monotonic()
        self.proc.stdin.write("get user username\n")
        self.proc.stdin.flush()
        return time.monotonic() - start if self.wait_for('"setting"', 60) else None

    def status(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is not None:
            print("client ended with status %d" % self.proc.returncode)
            return
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        self.proc.wait(20)


def connect(host, source):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(30)
    s.connect((host, PORT))
    return s


def send_quietly(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


def seconds(t):
    return "%.3f s" % t if t is not None else "never"


def caller_wait(host, source, limit):
    """Seconds until a caller that sends its record gets the client's first answer."""
    start = time.monotonic()
    try:
        s = connect(host, source)
        s.sendall(RECORD)
        s.settimeout(limit)
        got = s.recv(1)
        s.close()
        return time.monotonic() - start if got else None
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--host", default="127.0.0.61")
    args = parser.parse_args()
    host = args.host
    client = Client(args.build, host)
    try:
        # Each hostile value is sent twice: as the first value (a stranger), and after a
        # configuration record (a caller the client already answers).
        for prefix, who in ((b"", "as first value"), (RECORD, "after a record")):
            base = client.status("VmHWM")
            s = connect(host, "127.0.0.62")
            send_quietly(s, prefix + empty_maps(5_000_000))
            time.sleep(2)
            s.close()
            print("5 MB of empty maps %s: peak memory +%.1f MiB"
                  % (who, (client.status("VmHWM") - base) / 1024))

            s = connect(host, "127.0.0.63")
            sender = threading.Thread(target=send_quietly,
                                      args=(s, prefix + colliding_ints(20000)))
            sender.start()
            latency = client.command_latency()
            sender.join()
            time.sleep(1)
            s.close()
            print("40,000 colliding keys %s: command answered in %s" % (who, seconds(latency)))

            cpu = client.cpu_seconds()
            s = connect(host, "127.0.0.64")
            data = prefix + strings_value(3_000_000)
            for at in range(0, len(data), 2048):
                send_quietly(s, data[at:at + 2048])
                time.sleep(0.01)
            time.sleep(1)
            s.close()
            print("3 MB dribbled in 2 KB pieces %s: %.2f s of client CPU"
                  % (who, client.cpu_seconds() - cpu))

        silent = connect(host, "127.0.0.65")
        wait = caller_wait(host, "127.0.0.66", 30)
        print("caller while a silent connection holds the port: answered in %s" % seconds(wait))
        silent.close()

        # Four threads connect from one address until 500 connects were made; the caller
        # tries once half of them are in.
        flood = []
        lock = threading.Lock()

        def flooding():
            while True:
                with lock:
                    if len(flood) >= 500:
                        return
                try:
                    s = connect(host, "127.0.0.67")
                except OSError:
                    continue
                with lock:
                    flood.append(s)

        flooders = [threading.Thread(target=flooding) for _ in range(4)]
        for f in flooders:
            f.start()
        while len(flood) < 250 and any(f.is_alive() for f in flooders):
            time.sleep(0.01)
        wait = caller_wait(host, "127.0.0.68", 30)
        for f in flooders:
            f.join()
        print("caller during a flood of %d connects from one address: answered in %s"
              % (len(flood), seconds(wait)))
        for s in flood:
            s.close()
    finally:
        client.stop()


if __name__ == "__main__":
    sys.exit(main())
