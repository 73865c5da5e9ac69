#!/usr/bin/env python3
"""Measures calls between two headless clients on loopback: CPU and memory of a long call,
pictures delivered per second at several link speeds, and call set-up time.

usage: call_figures.py BUILD_DIR [--duration S] [--only calls|rates|setup ...] [--json FILE]

Two kavox-cli processes run on 127.0.0.2 and 127.0.0.3, each in a fresh temporary working
directory. Pictures are a moving 320x240 colour sequence (30 PPM files made from
make_test_sequence.py's scene); sound is the speech fixture looped to cover the call.
"""
import argparse
import importlib.util
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SPEECH = os.path.join(SOURCE, "tests", "media", "data", "audio", "speech.wav")
CALLER_HOST, CALLEE_HOST = "127.0.0.2", "127.0.0.3"
WIDTH, HEIGHT, FRAMES = 320, 240, 30
WAIT = 20.0  # seconds for any single answer from a client
RSS_EVERY = 60.0  # seconds between resident-memory samples during the long call
TICKS = os.sysconf("SC_CLK_TCK")


def load_scene():
    found = importlib.util.spec_from_file_location(
        "make_test_sequence", os.path.join(HERE, "make_test_sequence.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.frame


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def yuv420_to_rgb(data, w, h):
    """Studio-range BT.601 to 8-bit RGB, chroma shared by each 2x2 block."""
    cw = w // 2
    cb_at, cr_at = w * h, w * h + cw * (h // 2)
    rgb = bytearray(w * h * 3)
    for r in range(h):
        for c in range(w):
            y = 1.164 * (data[r * w + c] - 16)
            k = (r // 2) * cw + c // 2
            u, v = data[cb_at + k] - 128, data[cr_at + k] - 128
            o = (r * w + c) * 3
            rgb[o] = clamp(y + 1.596 * v)
            rgb[o + 1] = clamp(y - 0.392 * u - 0.813 * v)
            rgb[o + 2] = clamp(y + 2.017 * u)
    return bytes(rgb)


def write_sequence(directory):
    scene = load_scene()
    for t in range(FRAMES):
        rgb = yuv420_to_rgb(scene(t, WIDTH, HEIGHT), WIDTH, HEIGHT)
        with open(os.path.join(directory, "f%d.ppm" % t), "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            f.write(rgb)
    return os.path.join(directory, "f%d.ppm")


def write_long_speech(path, seconds):
    with wave.open(SPEECH, "rb") as src:
        params = src.getparams()
        samples = src.readframes(params.nframes)
    if (params.nchannels, params.sampwidth, params.framerate) != (1, 2, 8000):
        sys.exit("call_figures: %s is not 8 kHz mono 16-bit" % SPEECH)
    wanted = int(seconds * params.framerate)
    with wave.open(path, "wb") as out:
        out.setparams(params)
        for _ in range(wanted // params.nframes + 1):
            out.writeframes(samples)


def process_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def process_memory_kib(pid):
    memory = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                memory[key] = int(value.split()[0])
    return memory


def quoted(word):
    word = str(word)
    return '"%s"' % word if " " in word else word


class Client:
    """One kavox-cli process; its events are kept with the time they arrived."""

    def __init__(self, cli, name, host, root, extra, env=None):
        self.name = name
        self.workdir = os.path.join(root, name)
        self.stderr = open(os.path.join(root, name + ".stderr"), "w")
        self.proc = subprocess.Popen(
            [cli, "--workdir", self.workdir, "--bind", host] + extra, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.stderr, text=True, bufsize=1, env=env)
        self.events = queue.Queue()
        self.history = []
        threading.Thread(target=self._read, daemon=True).start()
        self.expect(lambda e: e["event"] == "started")

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            stamped = (time.monotonic(), event)
            self.history.append(stamped)
            self.events.put(stamped)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, wanted, timeout=WAIT):
        """The arrival time and event of the first new event `wanted` accepts."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                at, event = self.events.get(timeout=max(left, 0.001))
            except queue.Empty:
                raise RuntimeError("%s: no answer in %.0f s" % (self.name, timeout))
            if event["event"] == "error":
                raise RuntimeError("%s: %s" % (self.name, event.get("text")))
            if wanted(event):
                return at, event

    def set(self, section, key, value):
        self.send("set %s %s %s" % (quoted(section), quoted(key), quoted(value)))
        self.expect(lambda e: e["event"] == "setting" and e["key"] == key)

    def settle(self):
        """Drops the events that arrived so far."""
        while not self.events.empty():
            self.events.get_nowait()

    def media_since(self, channel, since, until):
        return [(at, e) for at, e in self.history
                if e["event"] == "media" and e["channel"] == channel and since <= at <= until]

    def statistics(self, channel):
        """The statistics lines of a call as the client reports them now."""
        self.settle()
        self.send("statistics %d" % channel)
        lines = []
        try:
            while len(lines) < 3:
                _, e = self.expect(lambda e: e["event"] == "statistics", timeout=1.0)
                lines.append(e["text"])
        except RuntimeError:
            pass  # calls without some media answer fewer lines
        return lines

    def close(self):
        if self.proc.poll() is None:
            self.send("quit")
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


def per_second(samples, counter):
    """Rate of a counter between the first and last report of a window."""
    if len(samples) < 2:
        return None
    (t0, first), (t1, last) = samples[0], samples[-1]
    return (last[counter] - first[counter]) / (t1 - t0)


class Pair:
    """A caller and a callee in fresh working directories."""

    def __init__(self, cli, root, caller_media, callee_media):
        self.root = tempfile.mkdtemp(prefix="run-", dir=root)
        self.caller = Client(cli, "caller", CALLER_HOST, self.root, caller_media)
        try:
            self.callee = Client(cli, "callee", CALLEE_HOST, self.root, callee_media)
        except Exception:
            self.caller.close()
            raise
        for c in self.both():
            c.set("user", "username", c.name)
        self.callee.set("call accept", "auto_accept", 1)

    def both(self):
        return (self.caller, self.callee)

    def call(self):
        """Both "connected" events and the seconds from `call` to the caller's one."""
        for c in self.both():
            c.settle()
        written = time.monotonic()
        self.caller.send("call " + CALLEE_HOST)
        at, connected = self.caller.expect(lambda e: e["event"] == "connected")
        _, answered = self.callee.expect(lambda e: e["event"] == "connected")
        return connected, answered, at - written

    def hangup(self):
        self.caller.send("hangup")
        for c in self.both():
            c.expect(lambda e: e["event"] == "closed")

    def close(self):
        for c in self.both():
            c.close()


def media_options(pictures=None, speech=None, heard=None):
    extra = []
    if pictures:
        extra += ["--video-files", pictures]
    if speech:
        extra += ["--audio-in", speech]
    if heard:
        extra += ["--audio-out", heard]
    return extra


def apply_rates(client, rates):
    for key, value in rates.items():
        client.set("rates", key, value)


def colour_pixels(path):
    """How many pixels of a snapshot are not grey."""
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    rgb = parts[3]
    return sum(1 for i in range(0, len(rgb) - 2, 3)
               if not rgb[i] == rgb[i + 1] == rgb[i + 2])


def snapshot(client, channel, path):
    client.send("snapshot %d %s" % (channel, path))
    _, e = client.expect(lambda e: e["event"] == "snapshot")
    return {"width": e["width"], "height": e["height"], "colour_pixels": colour_pixels(path)}


def long_call(cli, root, pictures, duration, warmup, speech_seconds):
    """A call with video and sound both ways; CPU, memory and pictures/s of each side."""
    speech = os.path.join(root, "speech-long.wav")
    write_long_speech(speech, speech_seconds)
    pair = Pair(cli, root,
                media_options(pictures, speech, os.path.join(root, "caller-heard.wav")),
                media_options(pictures, speech, os.path.join(root, "callee-heard.wav")))
    try:
        rates = {"link speed": 2000, "link speed recv": 2000, "expected rate": 2000,
                 "max frame rate": 10, "max udp bytes": 8192}
        for c in pair.both():
            apply_rates(c, rates)
        for option in ("connsend", "connsend_audio", "connrecv_audio"):
            pair.caller.set("conn remote", option, 1)
        connected, answered, _ = pair.call()
        caller_id, callee_id = connected["channel"], answered["channel"]
        start = time.monotonic()
        cpu_start = {c.name: process_cpu_seconds(c.proc.pid) for c in pair.both()}
        rss = {c.name: [] for c in pair.both()}  # (seconds into the call, VmRSS KiB)
        while time.monotonic() - start < duration:
            for c in pair.both():
                rss[c.name].append((time.monotonic() - start,
                                    process_memory_kib(c.proc.pid)["VmRSS"]))
            time.sleep(min(RSS_EVERY, max(duration - (time.monotonic() - start), 0)))
        end = time.monotonic()
        sides = {}
        for c, channel in ((pair.caller, caller_id), (pair.callee, callee_id)):
            cpu = process_cpu_seconds(c.proc.pid) - cpu_start[c.name]
            window = c.media_since(channel, start + warmup, end)
            sides[c.name] = {
                "cpu_percent": 100.0 * cpu / (end - start),
                "memory_kib": process_memory_kib(c.proc.pid),
                "rss_kib_during": rss[c.name],
                "pictures_per_s": per_second(window, "pictures"),
                "frames_sent_per_s": per_second(window, "frames_sent"),
                "audio_buffers_per_s": per_second(window, "audio_played"),
                "snapshot": snapshot(c, channel, os.path.join(pair.root, c.name + ".ppm")),
                "statistics": c.statistics(channel),
            }
        pair.hangup()
        return {"seconds": end - start, "speech_file_s": speech_seconds, "rates": rates,
                "streams": connected["summary"], "sides": sides}
    finally:
        pair.close()


def delivered_rate(cli, root, pictures, link_kbps, warmup, window):
    """Pictures/s the callee receives from a one-way video call at the caller's link speed."""
    pair = Pair(cli, root, media_options(pictures), [])
    try:
        pair.caller.set("rates", "link speed", link_kbps)
        for c in pair.both():
            apply_rates(c, {"expected rate": max(link_kbps, 128), "max frame rate": 10,
                            "max udp bytes": 8192})
        # Only the sender's link speed should limit the flow.
        pair.callee.set("rates", "link speed recv", 2000)
        pair.caller.set("conn remote", "connsend", 1)
        pair.caller.set("conn remote", "connrecv", 0)
        connected, answered, _ = pair.call()
        caller_id, callee_id = connected["channel"], answered["channel"]
        start = time.monotonic() + warmup
        time.sleep(warmup + window)
        end = time.monotonic()
        received = pair.callee.media_since(callee_id, start, end)
        sent = pair.caller.media_since(caller_id, start, end)
        result = {
            "link_kbps": link_kbps,
            "pictures_per_s": per_second(received, "pictures"),
            "frames_sent_per_s": per_second(sent, "frames_sent"),
            "frames_coded_per_s": per_second(sent, "frames_coded"),
            "sender_statistics": pair.caller.statistics(caller_id),
        }
        pair.hangup()
        return result
    finally:
        pair.close()


def setup_times(cli, root, pictures, calls):
    """Seconds from writing `call` to the caller's "connected", one fresh call after another."""
    pair = Pair(cli, root, media_options(pictures), media_options(pictures))
    try:
        pair.caller.set("conn remote", "connsend", 1)
        times = []
        for _ in range(calls):
            _, _, seconds = pair.call()
            times.append(seconds)
            pair.hangup()
            time.sleep(1.0)
        return {"calls": calls, "times_s": times, "median_s": statistics.median(times),
                "max_s": max(times)}
    finally:
        pair.close()


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def fmt(v, pattern="%.2f"):
    return "n/a" if v is None else pattern % v


def print_long(r):
    print("long call: %.0f s, speech file %.0f s, rates %s" % (
        r["seconds"], r["speech_file_s"], r["rates"]))
    print("  streams: %s" % r["streams"].replace("\n", "; "))
    for name, s in r["sides"].items():
        m = s["memory_kib"]
        print("  %-6s CPU %5.2f %% of one core, VmRSS %.1f MiB, VmHWM %.1f MiB, "
              "pictures/s %s, frames sent/s %s, audio buffers/s %s, last picture %dx%d "
              "(%d colour pixels)" % (
                  name, s["cpu_percent"], m["VmRSS"] / 1024, m["VmHWM"] / 1024,
                  fmt(s["pictures_per_s"]), fmt(s["frames_sent_per_s"]),
                  fmt(s["audio_buffers_per_s"]), s["snapshot"]["width"],
                  s["snapshot"]["height"], s["snapshot"]["colour_pixels"]))
        print("         VmRSS MiB during the call: %s" % ", ".join(
            "%.0f s %.1f" % (t, kib / 1024) for t, kib in s["rss_kib_during"]))
        for line in s["statistics"]:
            print("         statistics: %s" % line)


def print_rate(r):
    print("  link %5d kbit/s: received pictures/s %s, sent frames/s %s, coded frames/s %s" % (
        r["link_kbps"], fmt(r["pictures_per_s"]), fmt(r["frames_sent_per_s"]),
        fmt(r["frames_coded_per_s"])))
    for line in r["sender_statistics"]:
        print("         sender statistics: %s" % line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--duration", type=float, default=600, help="long call, seconds")
    parser.add_argument("--speech-seconds", type=float,
                        help="length of the speech file the long call reads (default: the "
                        "call plus 60 s; the file is held in memory by the client)")
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--window", type=float, default=60, help="rate window, seconds")
    parser.add_argument("--links", default="15,128,1000", help="link speeds, kbit/s")
    parser.add_argument("--calls", type=int, default=10, help="calls for the set-up time")
    parser.add_argument("--only", action="append", choices=["setup", "rates", "calls"],
                        help="run only these measurements (repeatable)")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    cli = os.path.join(args.build_dir, "tools", "kavox_cli", "kavox-cli")
    if not os.access(cli, os.X_OK):
        sys.exit("call_figures: no %s; build the kavox-cli target first" % cli)
    wanted = args.only or ["setup", "rates", "calls"]
    figures = {}
    with tempfile.TemporaryDirectory(prefix="call-figures-") as root:
        frames = os.path.join(root, "frames")
        os.mkdir(frames)
        pictures = write_sequence(frames)
        # Short measurements first: the long call should have the machine to itself.
        if "setup" in wanted:
            print("load average before set-up times: %s" % load_average(), flush=True)
            r = figures["setup"] = setup_times(cli, root, pictures, args.calls)
            print("set-up: median %.3f s, max %.3f s over %d calls (%s)" % (
                r["median_s"], r["max_s"], r["calls"],
                ", ".join("%.3f" % t for t in r["times_s"])), flush=True)
        if "rates" in wanted:
            print("load average before link speeds: %s" % load_average(), flush=True)
            figures["rates"] = []
            for link in (int(v) for v in args.links.split(",")):
                r = delivered_rate(cli, root, pictures, link, args.warmup, args.window)
                figures["rates"].append(r)
                print_rate(r)
                sys.stdout.flush()
        if "calls" in wanted:
            figures["load_before_call"] = load_average()
            print("load average before the long call: %s" % figures["load_before_call"],
                  flush=True)
            speech_seconds = args.speech_seconds or args.duration + 60
            r = figures["call"] = long_call(cli, root, pictures, args.duration, args.warmup,
                                            speech_seconds)
            figures["load_after_call"] = load_average()
            print_long(r)
            print("load average after the long call: %s" % figures["load_after_call"])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)


if __name__ == "__main__":
    main()
