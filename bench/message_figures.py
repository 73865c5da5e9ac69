#!/usr/bin/env python3
"""Recorded-message delivery between two headless clients and kavox-server on loopback:
the time from msg-send to the recipient's msg_received (recipient online), the time from
the recipient's login command (and from its logged_in event) to its msg_received
(recipient offline when the message was sent),
and how many messages per second one client delivers to another (N messages sent at once,
from the first msg-send to the last msg_received).

usage: message_figures.py BUILD_DIR [--runs N] [--messages N]

kavox-server listens on 127.0.21.1 (a free port); the clients run on 127.0.21.2 and
127.0.21.3 in fresh temporary working directories.
"""
import argparse
import json
import re
import statistics
import subprocess
import tempfile
import time

import transfer_figures

SERVER_HOST, A_HOST, B_HOST = "127.0.21.1", "127.0.21.2", "127.0.21.3"


class Client(transfer_figures.Client):
    """A headless client that knows its user id and logs in."""

    def __init__(self, cli, workdir, host):
        super().__init__(cli, workdir, host)
        self.uid = ""
        while not self.uid:
            self.send("whoami")
            self.uid = self.wait("whoami")["user_id"]

    def login(self, server):
        self.send("login " + server)
        self.wait("logged_in")


def wait_online(client, uid):
    while True:
        client.send("users")
        seen = False
        while True:
            line = json.loads(client.proc.stdout.readline())
            if line.get("event") == "user" and line.get("user_id") == uid:
                seen = True
            if line.get("event") == "users_end":
                break
        if seen:
            return
        time.sleep(0.05)


def one_run(build, count):
    cli = build + "/tools/kavox_cli/kavox-cli"
    server_bin = build + "/tools/kavox_server/kavox-server"
    with tempfile.TemporaryDirectory() as tmp:
        server = subprocess.Popen([server_bin, "--listen", SERVER_HOST + ":0", "--db",
                                   tmp + "/rooms.sqlite"], stdout=subprocess.PIPE, text=True)
        address = re.search(r"listening (\S+)", server.stdout.readline()).group(1)
        a = Client(cli, tmp + "/a", A_HOST)
        b = Client(cli, tmp + "/b", B_HOST)
        try:
            a.login(address)
            # Offline recipient: the message waits in the outbox until b logs in.
            a.send('msg-send %s "waiting for you"' % b.uid)
            a.wait("msg_failed")
            start = time.monotonic()
            b.send("login " + address)
            b.wait("logged_in")
            logged_in = time.monotonic()
            b.wait("msg_received")
            after_login = (time.monotonic() - start, time.monotonic() - logged_in)
            a.wait("msg_delivered")
            wait_online(a, b.uid)
            # Online recipient, on the channel the first message left open.
            start = time.monotonic()
            a.send('msg-send %s "hello"' % b.uid)
            b.wait("msg_received")
            online = time.monotonic() - start
            a.wait("msg_delivered")
            start = time.monotonic()
            for i in range(count):
                a.send("msg-send %s m%d" % (b.uid, i))
            for i in range(count):
                b.wait("msg_received")
            rate = count / (time.monotonic() - start)
        finally:
            a.quit()
            b.quit()
            server.terminate()
            server.wait()
    return online, after_login, rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--messages", type=int, default=200)
    args = parser.parse_args()
    rows = [one_run(args.build, args.messages) for _ in range(args.runs)]
    print("| Run | msg-send to msg_received (online) | login command to msg_received |"
          " logged_in to msg_received | messages/s |")
    print("|---|---|---|---|---|")
    for i, (online, (login, logged_in), rate) in enumerate(rows, 1):
        print("| %d | %.1f ms | %.1f ms | %.1f ms | %.0f |" % (
            i, online * 1000, login * 1000, logged_in * 1000, rate))
    print("median: %.1f ms, %.1f ms, %.1f ms, %.0f/s" % (
        statistics.median(r[0] for r in rows) * 1000,
        statistics.median(r[1][0] for r in rows) * 1000,
        statistics.median(r[1][1] for r in rows) * 1000, statistics.median(r[2] for r in rows)))


if __name__ == "__main__":
    main()
