#!/usr/bin/env python3
"""Attachment throughput between two headless clients on loopback, against a plain TCP copy
of the same file on the same machine, and the CPU each side spends. The attachment is timed
from send-file to the receiver's transfer_done (set-up included) and from the receiver's
"Receive" text (the offer accepted) to transfer_done.

usage: transfer_figures.py BUILD_DIR [--megabytes N] [--runs N]

Two kavox-cli processes run on 127.0.20.2 and 127.0.20.3 in fresh temporary working
directories; the first calls the second and sends an N MB attachment (default 100) with
send-file, the second takes it unasked. The raw figure copies the same file over one TCP
connection on loopback (the sender reads the file and writes the socket, the receiver reads
the socket and writes a file), in this process's two threads.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SENDER_HOST, RECEIVER_HOST = "127.0.20.2", "127.0.20.3"
NAME = "00112233445566778899.qlm"
WAIT = 120.0
TICKS = os.sysconf("SC_CLK_TCK")


class Client:
    def __init__(self, cli, workdir, host):
        self.proc = subprocess.Popen([cli, "--workdir", workdir, "--bind", host],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.pid = self.wait("started")["pid"]

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, name, deadline=WAIT):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            line = self.proc.stdout.readline()
            if not line:
                break
            event = json.loads(line)
            if event.get("event") == name:
                return event
            if event.get("event") in ("transfer_failed", "error"):
                raise RuntimeError(line)
        raise RuntimeError("no " + name)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def quit(self):
        self.send("quit")
        self.proc.wait(timeout=WAIT)


def kavox_transfer(cli, path, size):
    with tempfile.TemporaryDirectory() as a_dir, tempfile.TemporaryDirectory() as b_dir:
        sender = Client(cli, a_dir, SENDER_HOST)
        receiver = Client(cli, b_dir, RECEIVER_HOST)
        try:
            receiver.send('set "call accept" auto_accept 1')
            receiver.send("set zap always_accept 1")
            sender.send("call " + RECEIVER_HOST)
            sender.wait("connected")
            receiver.wait("connected")
            cpu = (sender.cpu_seconds(), receiver.cpu_seconds())
            start = time.monotonic()
            sender.send("send-file 0 " + path)
            receiver.wait("transfer_progress")  # "Receive NAME (...)": the data phase starts
            blocks_start = time.monotonic()
            receiver.wait("transfer_done")
            end = time.monotonic()
            wall, data_phase = end - start, end - blocks_start
            sender.wait("transfer_done")
            used = (sender.cpu_seconds() - cpu[0], receiver.cpu_seconds() - cpu[1])
            if os.path.getsize(os.path.join(b_dir, NAME)) != size:
                raise RuntimeError("received size differs")
        finally:
            sender.quit()
            receiver.quit()
    return wall, data_phase, used


def raw_transfer(path, size):
    listener = socket.socket()
    listener.bind((RECEIVER_HOST, 0))
    listener.listen(1)
    done = threading.Event()
    with tempfile.TemporaryDirectory() as out_dir:
        def receive():
            conn, _ = listener.accept()
            buffer = bytearray(1 << 20)
            view = memoryview(buffer)
            with open(os.path.join(out_dir, "copy"), "wb") as out:
                while True:
                    n = conn.recv_into(view)
                    if n == 0:
                        break
                    out.write(view[:n])
                out.flush()
                os.fsync(out.fileno())
            conn.close()
            done.set()

        thread = threading.Thread(target=receive)
        thread.start()
        start = time.monotonic()
        out = socket.socket()
        out.bind((SENDER_HOST, 0))
        out.connect(listener.getsockname())
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                out.sendall(chunk)
        out.close()
        done.wait(WAIT)
        wall = time.monotonic() - start
        thread.join()
        if os.path.getsize(os.path.join(out_dir, "copy")) != size:
            raise RuntimeError("raw copy size differs")
    listener.close()
    return wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    cli = os.path.join(args.build, "tools", "kavox_cli", "kavox-cli")
    size = args.megabytes * 1000 * 1000
    with tempfile.TemporaryDirectory() as src:
        path = os.path.join(src, NAME)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        for run in range(args.runs):
            raw = raw_transfer(path, size)
            wall, data_phase, (cpu_send, cpu_recv) = kavox_transfer(cli, path, size)
            print("run %d: raw TCP %.0f MB/s; attachment %.0f MB/s from send-file to done "
                  "(%.2f of raw), %.0f MB/s once accepted (%.2f of raw); CPU sender %.2f s, "
                  "receiver %.2f s; load %.1f"
                  % (run + 1, size / raw / 1e6, size / wall / 1e6, raw / wall,
                     size / data_phase / 1e6, raw / data_phase, cpu_send, cpu_recv,
                     os.getloadavg()[0]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
