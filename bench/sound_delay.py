#!/usr/bin/env python3
"""Measures mouth-to-ear delay, CPU and output underruns of a call over the private sound server.

usage: sound_delay.py BUILD_DIR [--delays 0.0,2.0] [--clicks 8] [--runs 1] [--json FILE]

Per run: scripts/sound-server starts in a temporary directory; two kavox-cli clients on
127.0.16.1 (caller) and 127.0.16.2 (callee) use it through ALSA "default". Clicks are played
into the caller's microphone sink (paplay -d kavox_a_mic) while one parecord records that sink's
monitor and another the callee's loudspeaker sink monitor. Before the call, one sync click goes
through a combine sink into both sinks at once: its position in each recording gives the offset
between the two recordings' starts.
"""
import argparse
import importlib.util
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOUND_SERVER = os.path.join(os.path.dirname(HERE), "scripts", "sound-server")
CALLER_HOST, CALLEE_HOST = "127.0.16.1", "127.0.16.2"
RATE = 8000
CLICK_SPACING_S = 1.5
CLICK_S = 0.01  # a 10 ms 1 kHz burst
CLICK_AMPLITUDE = 16000
ONSET_THRESHOLD = 2000  # well above coded silence, well below a coded click
SYNC_SINK = "kavox_sync"
SETTLE_S = 4.0  # two of the playout's 2 s looks at the device queue


def load_call_figures():
    found = importlib.util.spec_from_file_location(
        "call_figures", os.path.join(HERE, "call_figures.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


call_figures = load_call_figures()


def write_clicks(path, clicks, lead_s):
    """`clicks` bursts, the first after `lead_s` of silence, CLICK_SPACING_S apart."""
    burst = [int(CLICK_AMPLITUDE * math.sin(2 * math.pi * 1000 * i / RATE))
             for i in range(int(CLICK_S * RATE))]
    samples = [0] * int(lead_s * RATE)
    for _ in range(clicks):
        samples += burst + [0] * (int(CLICK_SPACING_S * RATE) - len(burst))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(s.to_bytes(2, "little", signed=True) for s in samples))


def onsets(path):
    """Seconds into the recording at which each click starts."""
    with wave.open(path, "rb") as f:
        if (f.getnchannels(), f.getsampwidth(), f.getframerate()) != (1, 2, RATE):
            sys.exit("sound_delay: %s is not 8 kHz mono 16-bit" % path)
        data = f.readframes(f.getnframes())
    samples = [int.from_bytes(data[i:i + 2], "little", signed=True)
               for i in range(0, len(data), 2)]
    found, quiet_until = [], 0
    for i, s in enumerate(samples):
        if i >= quiet_until and abs(s) > ONSET_THRESHOLD:
            found.append(i / RATE)
            quiet_until = i + int(CLICK_SPACING_S / 2 * RATE)  # one onset per click
    return found


class SoundServer:
    def __init__(self, directory):
        self.directory = directory
        subprocess.run([SOUND_SERVER, "start", directory], check=True)
        lines = subprocess.run([SOUND_SERVER, "env", directory], check=True,
                               capture_output=True, text=True).stdout.split()
        self.env = dict(os.environ, **dict(line.split("=", 1) for line in lines))

    def run(self, *command):
        return subprocess.run(command, env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def start(self, *command):
        return subprocess.Popen(command, env=self.env)

    def stop(self):
        subprocess.run([SOUND_SERVER, "stop", self.directory], check=True)


def record(server, sink, path):
    return server.start("parecord", "-d", sink + ".monitor", "--rate=%d" % RATE,
                        "--channels=1", "--format=s16le", "--file-format=wav", path)


def wait_until_recording(paths):
    """parecord may take a second to start on a loaded machine; a click before would be lost."""
    deadline = time.monotonic() + 20
    while any(not os.path.exists(p) or os.path.getsize(p) < 44 + RATE // 5 for p in paths):
        if time.monotonic() > deadline:
            sys.exit("sound_delay: parecord did not start recording")
        time.sleep(0.05)


def seconds_of(path):
    with wave.open(path, "rb") as f:
        return f.getnframes() / RATE


def play_sync_click(server, path):
    """One click into the caller's microphone and the callee's loudspeaker sinks together."""
    module = server.run("pactl", "load-module", "module-combine-sink",
                        "sink_name=" + SYNC_SINK, "slaves=kavox_a_mic,kavox_b_out").strip()
    try:
        server.run("paplay", "-d", SYNC_SINK, path)
        time.sleep(0.5)  # paplay ends before the sinks have played all of it
    finally:
        server.run("pactl", "unload-module", module)


def start_client(cli, server, root, name, host, microphone, loudspeaker, delay):
    env = dict(server.env, PULSE_SOURCE=microphone + ".monitor", PULSE_SINK=loudspeaker)
    client = call_figures.Client(cli, name, host, root, [], env)
    client.set("user", "username", name)
    client.set("codec", "mae hold", 0)  # no squelch: silence between clicks is sent too
    client.set("codec", "mae switch", delay)
    return client


def log_count(client, line):
    with open(os.path.join(client.workdir, "quelm.log")) as f:
        return f.read().count(line)


def one_run(cli, delay, clicks):
    with tempfile.TemporaryDirectory(prefix="sound-delay-") as root:
        server = SoundServer(os.path.join(root, "pa"))
        clients, recorders = [], []
        try:
            clicks_wav, sync_wav = os.path.join(root, "clicks.wav"), os.path.join(root, "sync.wav")
            write_clicks(clicks_wav, clicks, 0.5)
            # A combine sink drops what comes before its outputs have started.
            write_clicks(sync_wav, 1, 2.0)
            caller = start_client(cli, server, root, "caller", CALLER_HOST, "kavox_a_mic",
                                  "kavox_a_out", delay)
            clients.append(caller)
            callee = start_client(cli, server, root, "callee", CALLEE_HOST, "kavox_b_mic",
                                  "kavox_b_out", delay)
            clients.append(callee)
            callee.set("call accept", "auto_accept", 1)
            for option in ("connsend_audio", "connrecv_audio"):
                caller.set("conn remote", option, 1)

            mouth, ear = os.path.join(root, "mouth.wav"), os.path.join(root, "ear.wav")
            recorders = [record(server, "kavox_a_mic", mouth), record(server, "kavox_b_out", ear)]
            wait_until_recording([mouth, ear])
            play_sync_click(server, sync_wav)

            load = call_figures.load_average()
            caller.send("call " + CALLEE_HOST)
            caller.expect(lambda e: e["event"] == "connected")
            callee.expect(lambda e: e["event"] == "connected")
            start = time.monotonic()
            cpu_start = [call_figures.process_cpu_seconds(c.proc.pid) for c in clients]
            # Clicks start once sound flows and the playout has had time to drop what a slow
            # stream start left queued, so they measure the call's lasting delay.
            callee.expect(lambda e: e["event"] == "media" and e["audio_played"] > 0)
            time.sleep(SETTLE_S)
            server.run("paplay", "-d", "kavox_a_mic", clicks_wav)
            time.sleep(float(delay) + 2.0)  # the last click plays out after the delay
            seconds = time.monotonic() - start
            cpu = [call_figures.process_cpu_seconds(c.proc.pid) - s
                   for c, s in zip(clients, cpu_start)]
            for r in recorders:
                r.send_signal(signal.SIGINT)
                r.wait(10)
            caller.send("hangup")
            callee.expect(lambda e: e["event"] == "closed")
            for c in clients:
                c.close()

            mouth_onsets, ear_onsets = onsets(mouth), onsets(ear)
            if not mouth_onsets or not ear_onsets:
                raise RuntimeError("the sync click is missing from a recording")
            (sync_played, *played), (sync_heard, *heard) = mouth_onsets, ear_onsets
            offset = sync_heard - sync_played
            # The call's start can make a sound of its own before the first click.
            clicks_heard = [h - offset for h in heard if played and h - offset >= played[0]]
            result = {"delay_setting": delay, "load_average": load, "call_s": seconds,
                      "sync_offset_s": offset,
                      "length_difference_s": seconds_of(ear) - seconds_of(mouth),
                      "clicks_played": len(played), "clicks_heard": len(clicks_heard),
                      "played_s": played, "heard_s": clicks_heard,
                      "cpu_s": {c.name: v for c, v in zip(clients, cpu)},
                      "underruns": {c.name: log_count(c, "audio output underrun")
                                    for c in clients},
                      "catch_ups": {c.name: log_count(c, "audio playout caught up")
                                    for c in clients}}
            if len(played) == clicks == len(clicks_heard):
                result["delays_ms"] = [1000 * (h - p) for p, h in zip(played, clicks_heard)]
            return result
        finally:
            for r in recorders:
                if r.poll() is None:
                    r.kill()
                    r.wait()
            for c in clients:
                c.close()
            server.stop()


def print_result(r):
    print("audio delay %s (load average %s): call %.1f s, clicks played %d, heard %d" % (
        r["delay_setting"], r["load_average"], r["call_s"], r["clicks_played"],
        r["clicks_heard"]))
    # Both recorders stop together, so the longer one started earlier by about the difference.
    print("  ear recording started %.3f s before the mouth one by the sync click, %.3f s by "
          "their lengths" % (r["sync_offset_s"], r["length_difference_s"]))
    if "delays_ms" in r:
        d = r["delays_ms"]
        print("  mouth-to-ear ms: median %.0f, min %.0f, max %.0f (%s)" % (
            statistics.median(d), min(d), max(d), ", ".join("%.0f" % v for v in d)))
    else:
        print("  clicks could not be paired: no delay figure (played at %s s, heard at %s s)" % (
            ", ".join("%.2f" % t for t in r["played_s"]),
            ", ".join("%.2f" % t for t in r["heard_s"])))
    minutes = r["call_s"] / 60
    for name in ("caller", "callee"):
        print("  %-6s CPU %.2f s (%.1f %% of one core), underruns %d (%.1f per minute), "
              "catch-ups %d" % (name, r["cpu_s"][name], 100 * r["cpu_s"][name] / r["call_s"],
                                r["underruns"][name], r["underruns"][name] / minutes,
                                r["catch_ups"][name]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--delays", default="0.0,2.0", help='"mae switch" values, seconds')
    parser.add_argument("--clicks", type=int, default=8)
    parser.add_argument("--runs", type=int, default=1, help="runs per delay")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    cli = os.path.join(args.build_dir, "tools", "kavox_cli", "kavox-cli")
    if not os.access(cli, os.X_OK):
        sys.exit("sound_delay: no %s; build the kavox-cli target first" % cli)
    results = []
    for delay in args.delays.split(","):
        for _ in range(args.runs):
            results.append(one_run(cli, delay, args.clicks))
            print_result(results[-1])
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
